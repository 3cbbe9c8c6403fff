// A store with no room left says so, with its file, and keeps what it had. (A real full disk, which
// SQLite may report as an I/O error, is in tests/faults/StorageFaultTest.cpp.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/device/Database.h"
#include "tests/support/TemporaryDirectory.h"

namespace device {
namespace {

using ::testing::HasSubstr;

TEST(DatabaseFull, AWriteWithNoRoomSaysDiskFullWithThePathAndChangesNothing) {
  testsupport::TemporaryDirectory directory;
  const auto file = directory.path() / "store.sqlite";
  Database database(file, {"CREATE TABLE t(v BLOB NOT NULL);"});
  database.transaction([&] { Statement(database, "INSERT INTO t(v) VALUES(?)").bindBlob(1, {1, 2, 3}).run(); });
  // The file may not grow (the limit is raised to the pages in use): SQLite answers as it does
  // on a full disk (SQLITE_FULL).
  database.execute("PRAGMA max_page_count = 1");

  try {
    database.transaction([&] {
      Statement(database, "INSERT INTO t(v) VALUES(?)").bindBlob(1, std::vector<std::uint8_t>(1 << 16)).run();
    });
    FAIL() << "the write went through";
  } catch (const DeviceError& error) {
    EXPECT_TRUE(error.diskFull());
    EXPECT_THAT(error.what(), HasSubstr("device state " + file.string() + ": cannot read or write: disk full"));
  }
  auto lock = database.lock();
  Statement count(database, "SELECT count(*) FROM t");
  count.step();
  EXPECT_EQ(count.integer(0), 1);
}

TEST(DatabaseFull, OtherFailuresAreNotCalledAFullDisk) {
  testsupport::TemporaryDirectory directory;
  Database database(directory.path() / "store.sqlite", {"CREATE TABLE t(v INTEGER NOT NULL);"});
  try {
    database.transaction([&] { Statement(database, "INSERT INTO t(v) VALUES(NULL)").run(); });
    FAIL() << "the write went through";
  } catch (const DeviceError& error) {
    EXPECT_FALSE(error.diskFull());
    EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("disk full")));
  }
}

}  // namespace
}  // namespace device
