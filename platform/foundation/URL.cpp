/*
 * Accepts or refuses text as a URL in one pass over its bytes, followed by a check of the scheme.
 * Nothing is decoded, rewritten or resolved: accepted text is kept byte for byte, and scheme()
 * works its answer out from that text on each call.
 */
#include "platform/foundation/URL.h"

#include <cctype>
#include <string_view>

namespace foundation {
namespace {

bool isAllowed(unsigned char c) {
  if (std::isalnum(c)) return true;
  constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
  return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

std::size_t schemeLength(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return 0;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return colon;
}

}  // namespace

std::optional<URL> URL::string(const std::string& text) {
  if (text.empty()) return std::nullopt;
  bool fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isAllowed(c)) return std::nullopt;
    // The length test comes first, so a "%4" that ends the text is refused before a byte past the
    // end is read.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      return std::nullopt;
    if (c == '#') {
      if (fragment) return std::nullopt;
      fragment = true;
    }
  }
  // A colon before any "/", "?" or "#" must end a well-formed scheme.
  const auto firstColon = text.find(':');
  const auto firstDelimiter = text.find_first_of("/?#");
  // Without a delimiter firstDelimiter is npos, the largest value, so the colon counts as coming
  // first: "1a:b" is refused, while "a/1:b" passes as a relative reference.
  if (firstColon != std::string::npos && firstColon < firstDelimiter && schemeLength(text) == 0) return std::nullopt;
  return URL(text);
}

std::string URL::scheme() const {
  std::string scheme = text_.substr(0, schemeLength(text_));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace foundation
