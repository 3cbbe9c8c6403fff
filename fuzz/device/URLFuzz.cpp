// Text into URLs: what is taken keeps its text, holds only the characters URLs may hold with
// well-formed escapes and one fragment at most, has a lower-case scheme that begins it, and is
// taken again the same.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto url = foundation::URL::string(text);
  if (!url) return 0;
  if (text.empty() || url->absoluteString() != text) __builtin_trap();

  constexpr std::string_view punctuation = "-._~:/?#[]@!$&'()*+,;=%";
  std::size_t fragments = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && punctuation.find(static_cast<char>(c)) == std::string_view::npos) __builtin_trap();
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      __builtin_trap();
    if (c == '#') ++fragments;
  }
  if (fragments > 1) __builtin_trap();

  const auto scheme = url->scheme();
  if (!scheme.empty()) {
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || text.size() <= scheme.size() ||
        text[scheme.size()] != ':')
      __builtin_trap();
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const auto c = static_cast<unsigned char>(scheme[i]);
      const bool schemeCharacter = std::islower(c) || std::isdigit(c) || c == '+' || c == '-' || c == '.';
      if (!schemeCharacter || std::tolower(static_cast<unsigned char>(text[i])) != c) __builtin_trap();
    }
  }
  if (url->isFileURL() != (scheme == "file")) __builtin_trap();

  const auto again = foundation::URL::string(url->absoluteString());
  if (!again || *again != *url) __builtin_trap();
  return 0;
}
