/*
 * Reads tables of quoted key and value pairs, keeps them in a process-wide cache, and fills
 * placeholders in the strings found. Parser makes a single pass over the text and throws with a
 * line number at the first error; forBundle turns that error into a warning and an empty table,
 * while direct callers of parse receive it. Lookups search the parsed map, and localizedString
 * hands what it finds, or the key itself, to formatWithStrings.
 */
#include "platform/ui/StringTable.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/os/Logger.h"

namespace ui {
namespace {

constexpr os::Logger stringTableLog("ui");

// Holds only a view, so the text must outlive the parser. Past the byte order mark, characters are
// consumed through take, which keeps line_ correct for errors.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
  }

  std::map<std::string, std::string, std::less<>> entries() {
    std::map<std::string, std::string, std::less<>> entries;
    // The result matters only here, where the end of the text is a proper finish. Inside an entry,
    // quoted and expect report the end themselves.
    while (skipBlanksAndComments()) {
      auto key = quoted("a quoted key");
      skipBlanksAndComments();
      expect('=', "\"=\" after the key");
      skipBlanksAndComments();
      auto value = quoted("a quoted value");
      skipBlanksAndComments();
      expect(';', "\";\" after the value");
      // When a key is repeated, the last value wins.
      entries.insert_or_assign(std::move(key), std::move(value));
    }
    return entries;
  }

 private:
  [[noreturn]] void fail(const std::string& message) const { throw StringTableError(message, line_); }

  bool atEnd() const { return position_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const { return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0'; }
  // Does not check for the end; callers must do so first.
  char take() {
    char c = text_[position_++];
    if (c == '\n') ++line_;
    return c;
  }

  // False at the end of the text.
  bool skipBlanksAndComments() {
    while (!atEnd()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        take();
      } else if (c == '/' && peek(1) == '/') {
        while (!atEnd() && peek() != '\n') take();
      } else if (c == '/' && peek(1) == '*') {
        int opened = line_;
        take(), take();
        while (!(peek() == '*' && peek(1) == '/')) {
          if (atEnd()) throw StringTableError("comment is never closed", opened);
          take();
        }
        take(), take();
      } else {
        return true;
      }
    }
    return false;
  }

  void expect(char wanted, const char* what) {
    if (atEnd() || peek() != wanted) fail(std::string("expected ") + what);
    take();
  }

  unsigned hexDigits(int count) {
    std::string digits;
    // Past the end a NUL stands in for a digit. It stops from_chars early, so a cut-off escape
    // fails the length check below instead of reading beyond the text.
    for (int i = 0; i < count; ++i) digits += atEnd() ? '\0' : take();
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) fail("\\U needs four hexadecimal digits");
    return value;
  }

  // Returns the text between quotes with escapes resolved; raw line breaks are kept. An unclosed
  // string is reported at the line where it opened, not at the end of the text.
  std::string quoted(const char* what) {
    if (atEnd() || peek() != '"') fail(std::string("expected ") + what);
    int opened = line_;
    take();
    std::string out;
    // Zero means that no high surrogate is waiting for its partner.
    char16_t highSurrogate = 0;
    for (;;) {
      if (atEnd()) throw StringTableError("string is never closed", opened);
      char c = take();
      if (c == '"') break;
      if (c != '\\') {
        // A high surrogate pairs only with the escape right after it.
        if (highSurrogate) fail("\\U has a high surrogate without a low one");
        out += c;
        continue;
      }
      if (atEnd()) throw StringTableError("string is never closed", opened);
      char escaped = take();
      switch (escaped) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case 'U':
        case 'u': {
          auto unit = static_cast<char16_t>(hexDigits(4));
          if (unit >= 0xD800 && unit < 0xDC00) {
            if (highSurrogate) fail("\\U has a high surrogate without a low one");
            highSurrogate = unit;
            continue;
          }
          if (unit >= 0xDC00 && unit < 0xE000) {
            if (!highSurrogate) fail("\\U has a low surrogate without a high one");
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            foundation::appendUTF8(out, 0x10000 + ((highSurrogate - 0xD800) << 10) + (unit - 0xDC00));
            highSurrogate = 0;
            continue;
          }
          foundation::appendUTF8(out, unit);
          break;
        }
        default: fail(std::string("unknown escape \\") + escaped);
      }
      // Surrogates skip this with continue, so arriving here with one pending means a different
      // escape followed it.
      if (highSurrogate) fail("\\U has a high surrogate without a low one");
    }
    if (highSurrogate) fail("\\U has a high surrogate without a low one");
    return out;
  }

  std::string_view text_;
  std::size_t position_ = 0;
  int line_ = 1;
};

}  // namespace

StringTable StringTable::parse(std::string_view text) {
  StringTable table;
  table.entries_ = Parser(text).entries();
  return table;
}

std::shared_ptr<const StringTable> StringTable::forBundle(const foundation::Bundle& bundle, std::string_view name) {
  static std::mutex mutex;
  // Never destroyed, so the cache can still be used while the process exits.
  static auto* tables = new std::map<std::filesystem::path, std::shared_ptr<const StringTable>>;
  // Held while the file is read, so threads asking for the same table load it once.
  std::lock_guard lock(mutex);
  // This path only identifies the cache entry; the file to read comes from pathForResource.
  auto key = bundle.bundlePath() / (std::string(name) + ".strings");
  auto& table = (*tables)[key];
  if (table) return table;

  auto loaded = std::make_shared<StringTable>();
  if (auto path = bundle.pathForResource(name, "strings")) {
    std::ifstream file(*path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    try {
      *loaded = parse(text.str());
    } catch (const StringTableError& error) {
      stringTableLog.warning(path->string() + ": " + error.what());
    }
  }
  // A missing or malformed file is cached as an empty table too, so it is not tried again and its
  // warning is not repeated.
  table = loaded;
  return table;
}

std::optional<std::string> StringTable::lookup(std::string_view key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::string StringTable::localizedString(std::string_view key, const std::vector<std::string>& arguments) const {
  auto found = entries_.find(key);
  // A missing key serves as its own format, so "Sets %@ of %@" with 2 and 4 still reads "Sets 2 of
  // 4".
  return formatWithStrings(found == entries_.end() ? key : std::string_view(found->second), arguments);
}

// Arguments are inserted as they are, without a search for placeholders inside them. A placeholder
// with no matching argument stays in the output as written.
std::string formatWithStrings(std::string_view format, const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '@') {
      if (next < arguments.size()) {
        out += arguments[next++];
        ++i;
        continue;
      }
    } else {
      // %n$@
      std::size_t j = i + 1, position = 0;
      // The bound stops long digit runs before they can overflow. "%12345$@" stops after 1234,
      // finds a 5 where "$" should be, and is left as text.
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 1000)
        position = position * 10 + (format[j++] - '0');
      if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@' && position >= 1 &&
          position <= arguments.size()) {
        // Numbered placeholders count from 1 and do not advance next, so "%2$@ %1$@" with a and b
        // gives "b a".
        out += arguments[position - 1];
        i = j + 1;
        continue;
      }
    }
    // Only the percent sign is written; the characters after it are handled by the next rounds, so
    // "100% done" comes out unchanged.
    out += '%';
  }
  return out;
}

}  // namespace ui
