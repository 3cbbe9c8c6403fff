/*
 * Feeds strings-file text to StringTable::parse and checks the entries it yields, the line numbers
 * of its errors and the filling of placeholders. A lookup of an absent key gives nullopt, whereas
 * localizedString falls back to the key itself and still fills in the arguments.
 */
#include "platform/ui/StringTable.h"

#include <gtest/gtest.h>

namespace {

using ui::StringTable;
using ui::StringTableError;

TEST(StringTable, ReadsThePhonesFormat) {
  const auto table = StringTable::parse(
      "\xEF\xBB\xBF/* A comment\n   over lines */\n"
      "\"Sets %@ of %@\" = \"Sets %@ of %@\";\n"
      "// a line comment\n"
      "\"Reps\"=\"Wdh.\";\"Weight\" =\n  \"Gewicht\" ;\n"
      "\"Quote \\\"q\\\" \\\\ tab\\t\" = \"line\\nbreak\";\n"
      "\"\\U00e9t\\u00E9\" = \"\\UD83C\\UDFCB\";\n"
      "\"Reps\" = \"Wiederholungen\";\n");
  // The text has six entries but five keys, as "Reps" occurs twice.
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.lookup("Sets %@ of %@"), "Sets %@ of %@");
  EXPECT_EQ(table.lookup("Weight"), "Gewicht");
  EXPECT_EQ(table.lookup("Quote \"q\" \\ tab\t"), "line\nbreak");
  // The two \U halves join into one character: 0x10000 + (0x3C << 10) + 0x3CB = 0x1F3CB.
  EXPECT_EQ(table.lookup("\u00e9t\u00e9"), "\U0001F3CB");
  EXPECT_EQ(table.lookup("Reps"), "Wiederholungen") << "a later entry wins";
  EXPECT_EQ(table.lookup("Log Set"), std::nullopt);
  EXPECT_EQ(StringTable::parse("  \n/* only a comment */\n").size(), 0u);
}

TEST(StringTable, ReportsTheLineOfAFault) {
  const std::pair<const char*, int> faults[] = {
      {"\"a\" = \"b\"\n\"c\" = \"d\";", 2},  // missing ";"
      {"\"a\" \"b\";", 1},                   // missing "="
      {"\n\n\"a\" = b;", 3},                 // unquoted value
      {"\"a\" = \"b\";\n\"open", 2},         // string never closed
      {"/* never closed\n\n", 1},
      {"\"a\" = \"\\q\";", 1},                    // unknown escape
      {"\"a\" = \"\\U12\";", 1},                  // short \U
      {"\"a\" = \"\\UD83C\";", 1},                // lone surrogate
      {"\n\"a\" = \"\\UD83Cx\\UDFCB\";", 2},      // a character between the halves
      {"\"a\" = \"\\UD83C\\UD83C\\UDFCB\";", 1},  // two high halves
  };
  for (const auto& [text, line] : faults) {
    try {
      StringTable::parse(text);
      // Without this, a faulty text that parsed without throwing would pass unnoticed.
      ADD_FAILURE() << "parsed: " << text;
    } catch (const StringTableError& error) {
      EXPECT_EQ(error.line(), line) << text << ": " << error.what();
    }
  }
}

TEST(StringTable, FormatsWithStringArguments) {
  // Numbered placeholders count from 1 and may change the order: with {"2", "4"}, %2$@ takes "4"
  // and %1$@ takes "2".
  const auto table = StringTable::parse("\"Sets %@ of %@\" = \"%2$@ sets, now %1$@\";");
  EXPECT_EQ(table.localizedString("Sets %@ of %@", {"2", "4"}), "4 sets, now 2");
  EXPECT_EQ(table.localizedString("%@ / %@", {"3", "5"}), "3 / 5") << "a missing key shows as written";

  // A placeholder without an argument stays as written, and so does %d, which uses up no argument:
  // "%d %@" with "x" gives "%d x".
  const std::tuple<const char*, std::vector<std::string>, const char*> cases[] = {
      {"100%% %@", {"done"}, "100% done"}, {"%@ and %@", {"one"}, "one and %@"},
      {"%3$@", {"a", "b"}, "%3$@"},        {"%d %@", {"x"}, "%d x"},
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& [format, arguments, shown] : cases) EXPECT_EQ(ui::formatWithStrings(format, arguments), shown);
}

}  // namespace
