#pragma once
// Whether a store of the device survived what a test did to it.

#include <filesystem>
#include <string>

#include "simulator/device/Database.h"

namespace testsupport {

// "ok" when SQLite finds the file whole, else what it found.
inline std::string integrityCheck(const std::filesystem::path& file) {
  device::Database database(file, {});
  auto lock = database.lock();
  device::Statement check(database, "PRAGMA integrity_check");
  std::string result;
  while (check.step()) result += check.text(0);
  return result;
}

}  // namespace testsupport
