#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/scripthost/SourceMap.h"

namespace scripthost {
namespace {

using ::testing::HasSubstr;

std::string mapWith(const std::string& mappings, const std::string& sources = R"(["a.ts"])",
                    const std::string& names = "[]") {
  return R"({"version": 3, "sources": )" + sources + R"(, "names": )" + names + R"(, "mappings": ")" + mappings + "\"}";
}

std::string shown(const std::optional<OriginalPosition>& position) {
  if (!position) return "none";
  std::string text = position->source + ":" + std::to_string(position->line) + ":" + std::to_string(position->column);
  return position->name.empty() ? text : text + " " + position->name;
}

// Generated line 1: col 0 → a 0:0; col 4 → a 1:2 "tick"; col 10 unmapped (one field); col 20 twice,
// → b 5:0 then → a 9:0. Line 2, out of order: col 8 → b 3:4, col 2 → a 3:0. Line 3 empty. Line 4:
// col 0 → the null source. Line 5: col 0 → a 20:0, col 3 unmapped, col 6 → a 20:6.
const std::string fixture = R"({"version": 3, "file": "main.jsbundle", "sourceRoot": "src",
    "sources": ["a.ts", "b.ts", null], "names": ["tick"],
    "sourcesContent": ["let a;", {"ignored": [[[]]]}], "x_unknown": {"deep": [1, 2]},
    "mappings": "AAAA,IACEA,M,UCIF,ADIA;QCNI,NDAJ;;AEHA;AFoBA,G,GAAM"})";

TEST(SourceMapTest, LooksUpTheMappingThatStartsNearestBeforeTheColumn) {
  const SourceMap map = SourceMap::parse(fixture);
  const struct {
    int line, column;
    std::string expected;
  } cases[] = {
      {1, 1, "src/a.ts:1:1"},
      {1, 4, "src/a.ts:1:1"},
      {1, 5, "src/a.ts:2:3 tick"},
      {1, 10, "src/a.ts:2:3 tick"},
      {1, 11, "none"},  // a one-field segment maps to nothing
      {1, 21, "src/b.ts:6:1"},
      {1, 5000, "src/b.ts:6:1"},  // of two at one column, the first
      {2, 1, "none"},
      {2, 3, "src/a.ts:4:1"},
      {2, 9, "src/b.ts:4:5"},  // sorted when read
      {3, 1, "none"},
      {4, 1, "none"},  // a null source
      {5, 4, "none"},
      {5, 7, "src/a.ts:21:7"},
      {6, 1, "none"},
      {0, 1, "none"},
      {1, 0, "none"},
      {-1, -1, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(map.lookup(c.line, c.column)), c.expected) << c.line << ":" << c.column;

  // By line alone only where the line's mappings agree on one original line.
  EXPECT_EQ(shown(map.lookupLine(5)), "src/a.ts:21:0");
  for (int line : {0, 1, 2, 3, 4, 6}) EXPECT_EQ(shown(map.lookupLine(line)), "none") << line;
}

TEST(SourceMapTest, NumbersAtTheEdgesOfTheirThirtyTwoBits) {
  // 2147483646 ("8/////D") is the largest column with room for its 1-based form.
  EXPECT_EQ(shown(SourceMap::parse(mapWith("AAAA,8/////DAA8/////D")).lookup(1, 2147483647)), "a.ts:1:2147483647");
  EXPECT_EQ(shown(SourceMap::parse(mapWith("gBAAA")).lookup(1, 17)), "a.ts:1:1");  // two digits: 16
  EXPECT_EQ(shown(SourceMap::parse(mapWith("")).lookup(1, 1)), "none");
  EXPECT_EQ(shown(SourceMap::parse(mapWith(";;,,;AAAA;")).lookup(4, 1)), "a.ts:1:1");  // empty segments
}

TEST(SourceMapTest, RefusesWhatIsNoUsableMap) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const struct {
    std::string text, reason;
  } cases[] = {
      {"{", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"version": 3, "sources": [], "mappings": "", "names": )" + deep + "}", "nests deeper"},
      {R"({"version": 2, "sources": [], "mappings": ""})", "not a version 3"},
      {R"({"version": "3", "sources": [], "mappings": ""})", "not a version 3"},
      {R"({"version": 3, "sections": [{"offset": {"line": 0, "column": 0}, "map": {}}]})", "index map"},
      {R"({"version": 3, "sources": []})", "no \"mappings\""},
      {mapWith("AAAA", R"("a.ts")"), "\"sources\" is not an array"},
      {mapWith("AAAA", "[1]"), "not a string"},
      {mapWith("AAAAA", R"(["a.ts"])", "[null]"), "not a string"},
      {mapWith("AA!A"), "not base64"},
      {mapWith("AAAg"), "unfinished"},
      {mapWith("//////E"), "more than 32 bits"},    // 2^32 and more
      {mapWith("ggggggggA"), "more than 32 bits"},  // eight digits
      {mapWith("AA"), "has 2 fields"},
      {mapWith("AAA"), "has 3 fields"},
      {mapWith("AAAAAA"), "more than 5 fields"},
      {mapWith("D"), "a column -1"},
      {mapWith("AAAA,JAAA"), "a column -4"},
      {mapWith("+/////D"), "a column 2147483647"},  // 2^31 - 1: no room for its 1-based form
      {mapWith("8/////D,CAAA"), "a column 2147483647"},
      {mapWith("ADAA"), "the source index -1"},
      {mapWith("ACAA"), "the source index 1"},
      {mapWith("AADA"), "the original line -1"},
      {mapWith("AAAD"), "the original column -1"},
      {mapWith("AAAAA"), "the name index 0"},
      {mapWith("AAAAC;AAAAE", R"(["a.ts"])", R"(["x", "y"])"), "the name index 3 of line 2"},
  };
  for (const auto& c : cases) {
    try {
      SourceMap::parse(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const SourceMap::Malformed& malformed) {
      EXPECT_THAT(malformed.what(), HasSubstr(c.reason)) << c.text.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace scripthost
