#pragma once
// URLs as the phone parses text into them: a URL reference made only of the characters URLs may
// hold, with well-formed percent escapes and scheme. Text that is not one gives no URL.

#include <optional>
#include <string>

namespace foundation {

class URL {
 public:
  static std::optional<URL> string(const std::string& text);

  // The text it was made from.
  const std::string& absoluteString() const { return text_; }
  // The scheme in lower case ("https", "file"), empty for a relative reference.
  std::string scheme() const;
  bool isFileURL() const { return scheme() == "file"; }

  bool operator==(const URL&) const = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace foundation
