/*
 * Turns a file URL into a canonical path, and yields nothing unless that path is a regular file
 * inside the main bundle. The URL is cut at its query or fragment, its host checked and its path
 * percent-decoded, all as text; only then is the file system asked. Both paths are canonical
 * before they are compared.
 */
#include "platform/imageloader/BundleFile.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "platform/foundation/Bundle.h"

namespace imageloader {
namespace {

// `prefix` must be given in lower case, since only the characters of `text` are lowered.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters: "%4" at the end has i + 2 equal to the size and fails,
    // while "%41" passes and gives 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

bool isFileURL(std::string_view url) { return startsWithNoCase(url, "file:"); }

std::optional<std::filesystem::path> bundleFilePath(std::string_view url) {
  if (!startsWithNoCase(url, "file://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  // The length test turns the prefix test into an exact match, so "localhost2" is refused.
  if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return std::nullopt;
  const auto decoded = percentDecoded(rest.substr(slash));
  if (!decoded) return std::nullopt;

  std::error_code error;
  // Decoding comes first, so an escaped ".." is resolved here too, before the comparison below.
  const auto file = std::filesystem::canonical(*decoded, error);
  if (error || !std::filesystem::is_regular_file(file, error) || error) return std::nullopt;
  const auto bundle = std::filesystem::canonical(foundation::Bundle::main()->bundlePath(), error);
  if (error) return std::nullopt;
  // Compare whole components, so "/app/Bundle.app2/x" is not inside "/app/Bundle.app".
  auto inBundle = bundle.begin();
  auto inFile = file.begin();
  for (; inBundle != bundle.end(); ++inBundle, ++inFile)
    if (inFile == file.end() || *inFile != *inBundle) return std::nullopt;
  return file;
}

}  // namespace imageloader
