/*
 * Keeps a SQLite table of devices, one row for each id and for each folder. Opening refuses links
 * and foreign or damaged files before the migrations run, and each change then runs as one
 * transaction on that database. Rows are matched by the exact text of the folder, so callers must
 * spell a folder the same way each time, as pathOf does. Entries read through devices() go back to
 * forget() or move(), which act only if id and folder still match. The free functions at the end
 * open the default registry for a single change and turn its exceptions into log warnings.
 */
#include "simulator/device/DeviceRegistry.h"

#include <cstdlib>

#include "platform/os/Logger.h"
#include "simulator/device/Database.h"
#include "simulator/device/Device.h"

namespace device {
namespace {

// Each entry takes the registry from one version to the next; never edit a released one.
const std::vector<std::string_view> registryMigrations = {R"sql(
CREATE TABLE devices(id TEXT PRIMARY KEY, directory TEXT NOT NULL UNIQUE, created INTEGER NOT NULL, source TEXT);
PRAGMA application_id = 1279678290;
)sql"};

// The registry's mark in its database header ("LFWR").
constexpr std::uint32_t registryMark = 1279678290;

constexpr os::Logger registryLog("device");

std::string registryName(const std::filesystem::path& file) { return "the registry of devices " + file.string(); }

}  // namespace

// weakly_canonical resolves links in the part of the path that exists and only normalizes the
// rest, so a folder not yet made, or already deleted, still gets a spelling. When resolving fails,
// for instance on a loop of links, the fallback removes `.` and `..` by text alone and leaves
// links as they are.
std::filesystem::path DeviceRegistry::pathOf(const std::filesystem::path& directory) {
  std::error_code error;
  auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(directory, error), error);
  return error ? std::filesystem::absolute(directory).lexically_normal() : path;
}

std::optional<std::filesystem::path> DeviceRegistry::defaultFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A variable set to an empty string counts as unset. With neither usable the result is empty,
  // and registerDevice and unregisterDevice then return without a warning.
  if (!(state && *state) && !(home && *home)) return std::nullopt;
  return Device::defaultDirectory().parent_path() / "devices.sqlite";
}

DeviceRegistry::DeviceRegistry(const std::filesystem::path& file) : file_(file) {
  std::error_code error;
  // Asked first because the checks below follow links: they would judge the target instead of the
  // link. A dangling link is caught here too, though `exists` would call it missing.
  if (std::filesystem::is_symlink(file, error))
    throw DeviceError(registryName(file) + " is a symbolic link; it must be a file of its own");
  if (std::filesystem::exists(file, error)) {
    const auto mark = Database::headerMark(file);
    // An empty file has no header to read and is let through, to be filled by the migrations like
    // a new one. The two flags of the error are disk full and damaged, in that order.
    if (!mark && std::filesystem::file_size(file, error) > 0)
      throw DeviceError(registryName(file) + " is damaged: it is no SQLite database (remove it to start it afresh)",
                        false, true);
    // Zero is SQLite's application id for a database that never set one, so such a file is
    // accepted. The mark must equal the application_id that the first migration writes; if the two
    // differed, a registry would be refused the next time it was opened.
    if (mark && *mark != 0 && *mark != registryMark)
      throw DeviceError(registryName(file) + " is another program's database; move it away to start it afresh");
  }
  // The error is not looked at here: if the folder could not be made, it is opening the database
  // in it that fails.
  std::filesystem::create_directories(file.parent_path(), error);
  try {
    database_ = std::make_unique<Database>(file, registryMigrations);
  } catch (const DeviceError& failure) {
    // The store's advice (erase the device) is not this file's.
    std::string reason = failure.what();
    // When the phrase is absent, find returns npos and substr keeps the whole message. The flags
    // are passed on below, so callers can still tell a full disk from a damaged file.
    reason = reason.substr(0, reason.find(" (the file is damaged"));
    throw DeviceError(
        reason + (failure.damaged() ? " (the registry of devices is damaged: remove it to start it afresh)" : ""),
        failure.diskFull(), failure.damaged());
  }
  // The last step of opening, so the limit is set before any query of this class runs.
  database_->limitValueSize(maximumValue);
}

// Defined here because the header only declares Database, and unique_ptr needs the complete type
// to delete it.
DeviceRegistry::~DeviceRegistry() = default;

std::unique_ptr<DeviceRegistry> DeviceRegistry::openIfPresent(const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present and reaches the
  // constructor, which refuses it with an error instead of passing for a missing registry.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return nullptr;
  return std::make_unique<DeviceRegistry>(file);
}

void DeviceRegistry::add(const RegisteredDevice& device) {
  database_->transaction([&] {
    // One call can drop two rows: with A in /x and B in /y, adding B in /x removes both. Otherwise
    // the INSERT would break the primary key or the UNIQUE folder. Deleting before counting also
    // lets a known device be recorded again in a full registry: 10000 rows become 9999, and there
    // is room.
    Statement(*database_, "DELETE FROM devices WHERE directory = ? OR id = ?")
        .bind(1, device.directory.string())
        .bind(2, device.id)
        .run();
    const auto full = [&] {
      // The inner LIMIT stops the count at maximumDevices, so a far larger table costs no more to
      // check.
      Statement count(*database_, "SELECT count(*) FROM (SELECT 1 FROM devices LIMIT ?)");
      count.bind(1, static_cast<std::int64_t>(maximumDevices));
      count.step();
      return static_cast<std::size_t>(count.integer(0)) >= maximumDevices;
    };
    // Devices made and thrown away by hand (test fixtures) would fill it: those whose folder holds
    // no device any more make room.
    if (full()) {
      // The rows are collected first and deleted once the query is closed, since SQLite does not
      // define what a running SELECT sees of rows changed under it. Every folder is looked at on
      // disk, which is why this happens only when the registry is full.
      std::vector<std::pair<std::string, std::string>> gone;
      {
        Statement query(*database_, "SELECT id, directory FROM devices");
        while (query.step())
          if (Device::recognise(query.text(1)) != DeviceDirectory::device)
            gone.emplace_back(query.text(0), query.text(1));
      }
      for (const auto& [id, directory] : gone)
        Statement(*database_, "DELETE FROM devices WHERE id = ? AND directory = ?")
            .bind(1, id)
            .bind(2, directory)
            .run();
    }
    // Counted again, as the sweep may have found nothing to drop.
    if (full())
      throw DeviceError(registryName(file_) + " holds " + std::to_string(maximumDevices) +
                        " devices, the most it keeps; delete some (`liftwright-device delete`)");
    Statement(*database_, "INSERT INTO devices(id, directory, created, source) VALUES(?, ?, ?, ?)")
        .bind(1, device.id)
        .bind(2, device.directory.string())
        .bind(3, device.created)
        .bind(4, device.source ? std::optional<std::string>(device.source->string()) : std::nullopt)
        .run();
  });
}

void DeviceRegistry::remove(const std::filesystem::path& directory, const std::optional<std::string>& id) {
  database_->transaction([&] {
    // In SQL `id = NULL` is true for no row, so when no id is known and NULL is bound, the folder
    // alone decides.
    Statement(*database_, "DELETE FROM devices WHERE directory = ? OR id = ?")
        .bind(1, directory.string())
        .bind(2, id)
        .run();
  });
}

std::vector<RegisteredDevice> DeviceRegistry::devices() {
  auto lock = database_->lock();
  Statement query(*database_, "SELECT id, directory, created, source FROM devices ORDER BY directory LIMIT ?");
  // Asks for one row more than allowed: row 10001 proves that the table is too long, and the loop
  // throws on it rather than return a list cut short.
  query.bind(1, static_cast<std::int64_t>(maximumDevices + 1));
  std::vector<RegisteredDevice> found;
  while (query.step()) {
    if (found.size() == maximumDevices)
      throw DeviceError(registryName(file_) + " holds more than " + std::to_string(maximumDevices) +
                        " devices, the most it keeps: it was not made by this tool; remove it to start it afresh");
    RegisteredDevice device{query.text(0), query.text(1), query.integer(2), std::nullopt};
    if (const auto source = query.optionalText(3)) device.source = *source;
    found.push_back(std::move(device));
  }
  return found;
}

void DeviceRegistry::forget(const RegisteredDevice& device) {
  database_->transaction([&] {
    // Both columns must match: if the id was meanwhile recorded for another folder, or the folder
    // for another id, nothing is deleted.
    Statement(*database_, "DELETE FROM devices WHERE id = ? AND directory = ?")
        .bind(1, device.id)
        .bind(2, device.directory.string())
        .run();
  });
}

// When `to` already has an entry, the update changes no row and the moved device keeps its old
// folder in the registry; without the NOT EXISTS the UNIQUE constraint would make the statement
// fail. No result tells the caller which of the two happened.
void DeviceRegistry::move(const RegisteredDevice& device, const std::filesystem::path& to) {
  database_->transaction([&] {
    // A device since made at `to` keeps its entry.
    Statement(*database_,
              "UPDATE devices SET directory = ?1 WHERE id = ?2 AND directory = ?3 "
              "AND NOT EXISTS (SELECT 1 FROM devices WHERE directory = ?1)")
        .bind(1, to.string())
        .bind(2, device.id)
        .bind(3, device.directory.string())
        .run();
  });
}

void registerDevice(const RegisteredDevice& device) {
  const auto file = DeviceRegistry::defaultFile();
  if (!file) return;
  try {
    // The registry lives for this one statement, so the database is open only while the device is
    // added. Opening errors and a full registry both end in the warning below.
    DeviceRegistry(*file).add(device);
  } catch (const std::exception& error) {
    registryLog.warning(
        "the device " + device.directory.string() +
        " is made, but `liftwright-device list` shows it only when it lies beside the default one: " + error.what());
  }
}

void unregisterDevice(const std::filesystem::path& directory, const std::optional<std::string>& id) {
  const auto file = DeviceRegistry::defaultFile();
  if (!file) return;
  try {
    // A null pointer means that there is no registry yet, hence no entry to drop.
    if (auto registry = DeviceRegistry::openIfPresent(*file)) registry->remove(directory, id);
  } catch (const std::exception& error) {
    registryLog.warning("the deleted device " + directory.string() +
                        " stays in the registry until `list`: " + error.what());
  }
}

}  // namespace device
