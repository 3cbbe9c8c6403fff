// The strings-table parser (Localizable.strings) and the formatting of its values. A table that
// parses is written out again and parses to the same entries; a fault names a line of the text;
// well-formed UTF-8 in gives well-formed UTF-8 out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/UnicodeText.h"
#include "platform/ui/StringTable.h"

namespace {

// A quoted string in the table's format.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ui::StringTable table;
  try {
    table = ui::StringTable::parse(text);
  } catch (const ui::StringTableError& error) {
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (error.line() < 1 || error.line() > lines) __builtin_trap();
    return 0;
  }

  const bool wellFormed = foundation::isValidUTF8(text);
  const std::vector<std::string> arguments{"9", "12", "%@"};
  std::string written;
  for (const auto& [key, value] : table.entries()) {
    if (wellFormed && !(foundation::isValidUTF8(key) && foundation::isValidUTF8(value))) __builtin_trap();
    if (table.lookup(key) != value) __builtin_trap();
    // No argument is longer than the shortest specifier ("%@"), so the text cannot grow.
    if (table.localizedString(key, arguments).size() > value.size()) __builtin_trap();
    written += quoted(key) + " = " + quoted(value) + ";\n";
  }
  if (ui::StringTable::parse(written).entries() != table.entries()) __builtin_trap();
  return 0;
}
