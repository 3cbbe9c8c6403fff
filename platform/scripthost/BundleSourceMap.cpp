/*
 * Rewrites the places in a script error from the bundle's lines to those of the original sources.
 * apply() first checks that the error mentions the bundle and only then has the map loaded, once.
 * load() follows the bundle's sourceMappingURL comment or, without one, takes the ".map" file
 * beside it; a map that can be read ends in parse(), which sets map_. A refused map costs one
 * warning and leaves map_ unset, so errors keep the bundle's places.
 */
#include "platform/scripthost/BundleSourceMap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/os/Logger.h"

namespace scripthost::detail {
namespace {

constexpr os::Logger sourceMapLog("scripthost");

// The whole file, when it is a regular file of at most `limit` bytes; else why not.
std::optional<std::string> wholeFile(const std::filesystem::path& path, std::uintmax_t limit, std::string& why) {
  std::error_code error;
  // Tested before opening, since a directory or a pipe has no size to check against the limit.
  if (!std::filesystem::is_regular_file(path, error)) {
    why = std::filesystem::exists(path, error) ? "it is not a file" : "there is no such file";
    return std::nullopt;
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    why = error.message();
    return std::nullopt;
  }
  // Comes before the allocation, so an oversized file costs no memory.
  if (size > limit) {
    why = "it is " + std::to_string(size) + " bytes; at most " + std::to_string(limit) + " are read";
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  // Cleared because the stream tells only that it failed: a system error then leaves its reason in
  // errno, while a file that shrank leaves 0 and gets the other message.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file || file.gcount() != static_cast<std::streamsize>(text.size())) {
    why = errno ? std::strerror(errno) : "it changed while it was read";
    return std::nullopt;
  }
  return text;
}

// The URL of the `//# sourceMappingURL=` comment among the comment lines that end the script.
std::optional<std::string_view> sourceMappingURL(std::string_view script) {
  constexpr std::string_view blank = " \t\r\n";
  // Goes up from the end, one line a turn: trims blanks, looks at the last line left, and cuts it
  // off when it is a comment without a URL. The first line that is not a comment ends the search,
  // so the same text higher up in the code is not taken.
  while (true) {
    const auto last = script.find_last_not_of(blank);
    if (last == std::string_view::npos) return std::nullopt;
    script = script.substr(0, last + 1);
    const auto newline = script.find_last_of('\n');
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = script.substr(start);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(blank)));
    if (!line.starts_with("//")) return std::nullopt;
    for (std::string_view prefix : {"//# sourceMappingURL=", "//@ sourceMappingURL="}) {
      if (!line.starts_with(prefix)) continue;
      std::string_view url = line.substr(prefix.size());
      url = url.substr(0, url.find_first_of(blank));
      // The view points into the script, which must outlive it. An empty URL does not count, and
      // the search goes on with the line above.
      if (!url.empty()) return url;
    }
    script = script.substr(0, start);
  }
}

// Padding may be absent, but a character outside the alphabet, a line break included, makes the
// whole text invalid.
std::optional<std::string> fromBase64(std::string_view text) {
  // 64 for a character that is none.
  static constexpr std::array<std::uint8_t, 256> values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(64);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character over a multiple of four holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::uint32_t value = values[static_cast<unsigned char>(c)];
    if (value == 64) return std::nullopt;
    // Bits already written out may fall off the top, as at most 12 are pending. "TQ" is 19 and 16:
    // together 1232, shifted right by 4 gives 77, the letter M, and the 4 bits left over are
    // dropped.
    bits = (bits << 6) | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// "webpack://", "https://": a URL that names no file here.
bool hasScheme(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

struct GeneratedPlace {
  int line = 0;
  int column = 0;  // 0: not given
};

// "12" or "12:5" after the bundle's name, when they are whole numbers.
std::optional<GeneratedPlace> lineAndColumn(std::string_view text) {
  GeneratedPlace place;
  const char* const last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, place.line);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  if (end == last) return place;
  if (*end != ':') return std::nullopt;
  auto [columnEnd, columnError] = std::from_chars(end + 1, last, place.column);
  // A written column 0 is refused because 0 in a place means that none was given; "12:" and
  // "12:5x" are refused too.
  if (columnError != std::errc() || columnEnd == end + 1 || columnEnd != last || place.column == 0) return std::nullopt;
  return place;
}

// "g (main.jsbundle:3:18)" → "g", "main.jsbundle:3:18"; "main.jsbundle:5:8" → "", itself.
std::pair<std::string_view, std::string_view> frameParts(std::string_view frame) {
  // Searched from the end, so a function name that itself contains " (" stays whole.
  const auto open = frame.rfind(" (");
  if (open == std::string_view::npos || !frame.ends_with(')')) return {{}, frame};
  // The 3 counts the space and both parentheses: "g (x:1)" has 7 characters with the match at 1,
  // which leaves 7 - 1 - 3 = 3 for "x:1".
  return {frame.substr(0, open), frame.substr(open + 2, frame.size() - open - 3)};
}

}  // namespace

BundleSourceMap::BundleSourceMap(std::filesystem::path bundle)
    : bundle_(std::move(bundle)), bundleName_(bundle_.filename().string()) {
  // The file is read only at the first error, and an absolute path still finds it if the working
  // directory has changed by then. If that fails, the path stays as given.
  std::error_code error;
  if (auto absolute = std::filesystem::absolute(bundle_, error); !error) bundle_ = std::move(absolute);
}

bool BundleSourceMap::apply(ScriptError& error) {
  const std::string prefix = bundleName_ + ":";
  const bool placed = error.sourceURL == bundleName_ && error.line;
  // A loose search will do to decide whether the map is worth loading; mapLocation checks each
  // frame strictly.
  if (!placed && std::none_of(error.stack.begin(), error.stack.end(),
                              [&](const std::string& frame) { return frame.find(prefix) != std::string::npos; }))
    return false;
  if (!loaded_) load();
  if (!map_) return false;

  bool changed = false;
  // Has to run before the frames are rewritten below, as it looks for the bundle's places in them.
  if (placed) {
    // The error's own place, as its innermost frame there has it when the engine gave no column.
    std::optional<int> column = error.column;
    for (auto frame = error.stack.begin(); !column && frame != error.stack.end(); ++frame) {
      const auto location = frameParts(*frame).second;
      if (!location.starts_with(prefix)) continue;
      const auto place = lineAndColumn(location.substr(prefix.size()));
      if (place && place->line == *error.line && place->column) column = place->column;
    }
    const auto original = column ? map_->lookup(*error.line, *column) : map_->lookupLine(*error.line);
    if (original) {
      error.sourceURL = shown(original->source);
      error.line = original->line;
      error.column = original->column ? std::optional<int>(original->column) : std::nullopt;
      changed = true;
    }
  }
  // A frame that does not map, such as one from another script, stays as it was, so a stack can
  // mix both kinds of place.
  for (std::string& frame : error.stack)
    if (auto mapped = mapFrame(frame)) {
      frame = std::move(*mapped);
      changed = true;
    }
  return changed;
}

std::optional<std::string> BundleSourceMap::mapFrame(const std::string& frame) const {
  const auto [name, location] = frameParts(frame);
  auto mapped = mapLocation(location);
  // A frame without a name is a bare location and gets no parentheses.
  if (!mapped || name.empty()) return mapped;
  return std::string(name) + " (" + *mapped + ")";
}

std::optional<std::string> BundleSourceMap::mapLocation(std::string_view location) const {
  // The colon must directly follow the name, or "main.jsbundle.old:1:2" would pass for the bundle.
  // Needs map_ to be set, which apply() has checked by then.
  if (!location.starts_with(bundleName_) || location.size() <= bundleName_.size() ||
      location[bundleName_.size()] != ':')
    return std::nullopt;
  const auto place = lineAndColumn(location.substr(bundleName_.size() + 1));
  if (!place) return std::nullopt;
  const auto original = place->column ? map_->lookup(place->line, place->column) : map_->lookupLine(place->line);
  if (!original) return std::nullopt;
  std::string text = shown(original->source) + ":" + std::to_string(original->line);
  if (original->column) text += ":" + std::to_string(original->column);
  return text;
}

// Relative sources are resolved against base_, the directory of the map, or of the bundle for an
// inline one: "../src/a.ts" with base /app/dist shows as /app/src/a.ts. The path is tidied as text
// only, so the source need not exist on this machine.
std::string BundleSourceMap::shown(const std::string& source) const {
  if (source.starts_with("file://")) {
    std::string_view path = std::string_view(source).substr(7);
    // Takes 9 of the 10 characters, leaving the slash that starts the absolute path.
    if (path.starts_with("localhost/")) path.remove_prefix(9);
    return std::filesystem::path(path).lexically_normal().string();
  }
  if (hasScheme(source)) return source;
  return (base_ / source).lexically_normal().string();
}

void BundleSourceMap::load() {
  // Set before the work, so a load that fails is not repeated, with its warning, for every later
  // error.
  loaded_ = true;
  std::string why;
  const auto script = wholeFile(bundle_, maximumBundleSize, why);
  if (!script) return;  // gone since it loaded: nothing to tell by
  // The URL is a view into `script`, so it has to be used before this method returns. A URL that
  // turns out unusable does not fall back to the file beside the bundle.
  if (const auto url = sourceMappingURL(*script)) return loadFrom(*url);
  const std::filesystem::path beside = bundle_.string() + ".map";
  std::error_code error;
  // Having no map at all is no fault, so it passes without a warning.
  if (!std::filesystem::exists(beside, error)) return;
  loadFile(beside);
}

void BundleSourceMap::loadFrom(std::string_view url) {
  if (url.starts_with("data:")) {
    // where_ is set ahead of every refusal, because the warning names it.
    where_ = "inline";
    base_ = bundle_.parent_path();
    const auto comma = url.find(',');
    // Skips the 5 characters of "data:". Without a comma the length is 0, which avoids reckoning
    // with npos; the test below then refuses the URL. Parameters between the type and ";base64",
    // such as a charset, are accepted.
    const std::string_view header = url.substr(5, comma == std::string_view::npos ? 0 : comma - 5);
    if (comma == std::string_view::npos || !header.starts_with("application/json") || !header.ends_with(";base64"))
      return refuse("it is not a data:application/json;base64, URL");
    const auto text = fromBase64(url.substr(comma + 1));
    if (!text) return refuse("its base64 is not valid");
    return parse(*text);
  }
  std::string_view path = url;
  if (path.starts_with("file://")) {
    path.remove_prefix(7);
    if (path.starts_with("localhost/")) path.remove_prefix(9);
  } else if (hasScheme(path)) {
    where_ = url;
    return refuse("it names no file");
  }
  // A relative path counts from the bundle's directory, while an absolute one replaces it.
  loadFile((bundle_.parent_path() / path).lexically_normal());
}

void BundleSourceMap::loadFile(const std::filesystem::path& path) {
  where_ = path.string();
  base_ = path.parent_path();
  std::string why;
  const auto text = wholeFile(path, SourceMap::maximumSize, why);
  if (!text) return refuse(why);
  parse(*text);
}

void BundleSourceMap::parse(std::string_view text) {
  // Failing to read the map must not replace the script error being reported, so exceptions end
  // here and map_ stays unset.
  try {
    map_ = SourceMap::parse(text);
  } catch (const std::exception& error) {  // Malformed, or memory a large map could not have
    refuse(error.what());
  }
}

// Names the map's origin only once loadFrom or loadFile has set where_.
std::string BundleSourceMap::mapName() const { return "the source map of " + bundleName_ + " (" + where_ + ")"; }

// Only logs; the map stays unused because the callers return without setting map_.
void BundleSourceMap::refuse(const std::string& why) const {
  sourceMapLog.warning("The source map of " + bundleName_ + " (" + where_ + ") is not used: " + why +
                       "; its errors show the bundle's places");
}

}  // namespace scripthost::detail
