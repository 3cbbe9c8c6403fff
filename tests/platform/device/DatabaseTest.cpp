// A connection keeps its prepared statements for their next use: a kept statement must not hold
// on to its read, and a statement whose SQL is still being stepped must not be handed out again.

#include <gtest/gtest.h>

#include "platform/device/Database.h"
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

}  // namespace
}  // namespace device
