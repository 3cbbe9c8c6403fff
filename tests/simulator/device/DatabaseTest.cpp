// A connection keeps its prepared statements for their next use: a kept statement must not hold
// on to its read, and a statement whose SQL is still being stepped must not be handed out again.

#include <gtest/gtest.h>

#include "simulator/device/Database.h"
#include "tests/support/TemporaryDirectory.h"

namespace device {
namespace {

constexpr const char* allValues = "SELECT v FROM t ORDER BY v";

std::vector<std::int64_t> rest(Statement& query) {
  std::vector<std::int64_t> values;
  while (query.step()) values.push_back(query.integer(0));
  return values;
}

TEST(Database, KeptStatementsEndTheirReadsAndOneInUseIsNotHandedOutAgain) {
  testsupport::TemporaryDirectory directory;
  const auto file = directory.path() / "store.sqlite";
  Database database(file, {"CREATE TABLE t(v INTEGER NOT NULL); INSERT INTO t(v) VALUES(1), (2), (3);"});

  {
    Statement outer(database, allValues);
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(outer.integer(0), 1);
    Statement inner(database, allValues);
    EXPECT_EQ(rest(inner), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(rest(outer), (std::vector<std::int64_t>{2, 3})) << "the outer query was disturbed";
  }

  {
    Statement stoppedMidway(database, allValues);
    ASSERT_TRUE(stoppedMidway.step());
  }
  Database other(file, {});
  other.transaction([&] { Statement(other, "INSERT INTO t(v) VALUES(4)").run(); });
  Statement again(database, allValues);
  EXPECT_EQ(rest(again), (std::vector<std::int64_t>{1, 2, 3, 4})) << "an earlier read still holds its snapshot";
}

// Connections close without a checkpoint and leave their log to the next one: the log must still
// be bounded by SQLite's automatic checkpoint, and every process's commits must be found again.
TEST(Database, ALogLeftAtEachCloseStaysBoundedAndLosesNothing) {
  testsupport::TemporaryDirectory directory;
  const auto file = directory.path() / "store.sqlite";
  const std::vector<std::string_view> schema{"CREATE TABLE t(v BLOB NOT NULL)"};
  const std::string value(64 * 1024, 'x');
  constexpr int sessions = 40, writesPerSession = 16;  // 40 MiB in all, ten times the log's bound
  std::uintmax_t largestLog = 0;
  for (int session = 0; session < sessions; ++session) {
    Database database(file, schema);
    for (int write = 0; write < writesPerSession; ++write)
      database.transaction([&] { Statement(database, "INSERT INTO t(v) VALUES(?)").bind(1, value).run(); });
    std::error_code none;
    largestLog = std::max(largestLog, std::filesystem::file_size(file.string() + "-wal", none));
  }
  // 1000 pages of 4 KiB and what one transaction adds past them.
  EXPECT_LT(largestLog, 5u << 20);
  Database reader(file, schema);
  Statement count(reader, "SELECT count(*), sum(length(v)) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), sessions * writesPerSession);
  EXPECT_EQ(count.integer(1), std::int64_t{sessions} * writesPerSession * 64 * 1024);
}

}  // namespace
}  // namespace device
