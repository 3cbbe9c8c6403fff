#pragma once
// A string table in the phone's ".strings" format, as Localizable.strings is written:
//
//   /* Sets label */
//   "Sets %@ of %@" = "Sets %@ of %@";
//   // a line comment
//
// Keys and values are quoted, with the escapes \" \\ \n \t \r and \Uxxxx.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {
class Bundle;
}

namespace ui {

class StringTableError : public std::runtime_error {
 public:
  StringTableError(const std::string& message, int line)
      : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

class StringTable {
 public:
  StringTable() = default;
  // Throws StringTableError with the line of the first fault.
  static StringTable parse(std::string_view text);
  // "<table>.strings" of a bundle, read once per file. A missing table is empty; a malformed
  // one is reported on standard error and treated as empty, as the phone does.
  static std::shared_ptr<const StringTable> forBundle(const foundation::Bundle& bundle,
                                                      std::string_view name = "Localizable");

  std::optional<std::string> lookup(std::string_view key) const;
  // The table's value for `key`, or `key` itself, with the arguments put in for %@ (in order)
  // and %n$@ (by position); %% is a percent sign.
  std::string localizedString(std::string_view key, const std::vector<std::string>& arguments = {}) const;
  std::size_t size() const { return entries_.size(); }
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// Puts `arguments` into a format with %@, %n$@ and %%; a specifier without an argument is
// left as written.
std::string formatWithStrings(std::string_view format, const std::vector<std::string>& arguments);

}  // namespace ui
