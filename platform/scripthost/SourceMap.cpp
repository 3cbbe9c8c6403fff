/*
 * Turns the JSON text of a source map into a sorted table of segments and answers position queries
 * by binary search in it. parse reads the JSON under limits and collects the sources and names
 * before decode unpacks the mappings, because decode checks indices against those two lists. The
 * lookups rely on what decode leaves behind: segments ordered by generated line, then column, with
 * indices that are either -1 or in range.
 */
#include "platform/scripthost/SourceMap.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"

namespace scripthost {
namespace {

using Json = nlohmann::json;

// Values kept from the JSON (each source and name is one): with the strings' own bytes, what a
// hostile array of empty strings could make the parser hold stays near 50 MiB.
constexpr std::size_t maximumMapValues = std::size_t{1} << 20;

// 64 for a character that is none.
constexpr std::array<std::uint8_t, 256> base64Digits = [] {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return digits;
}();

// Reads the top-level keys a lookup needs and drops the rest as it goes (sourcesContent is most
// of many maps), with the project's bound on nesting and one on the values kept.
Json readMapJSON(std::string_view text) {
  static constexpr std::array<std::string_view, 6> wanted = {"version", "sources",  "sourceRoot",
                                                             "names",   "mappings", "sections"};
  bool tooDeep = false, tooMany = false;
  std::size_t values = 0;
  using Event = Json::parse_event_t;
  Json parsed = Json::parse(
      text,
      [&](int depth, Event event, Json& value) {
        // A container's start reports the depth of its parent, 0 for the outermost, so >= lets
        // through exactly maximumJSONDepth levels.
        if ((event == Event::object_start || event == Event::array_start) && depth >= foundation::maximumJSONDepth)
          tooDeep = true;
        if (event == Event::key && depth == 1 &&
            std::find(wanted.begin(), wanted.end(), value.get_ref<const std::string&>()) == wanted.end())
          return false;
        if (event == Event::value && ++values > maximumMapValues) tooMany = true;
        return !tooDeep && !tooMany;
      },
      false);
  // The flags come before the checks of the result: a callback that has begun to refuse can leave
  // the whole result discarded, which would otherwise be reported as "not JSON".
  if (tooDeep)
    throw SourceMap::Malformed("it nests deeper than " + std::to_string(foundation::maximumJSONDepth) + " levels");
  if (tooMany) throw SourceMap::Malformed("it holds more than " + std::to_string(maximumMapValues) + " values");
  if (parsed.is_discarded()) throw SourceMap::Malformed("it is not JSON");
  if (!parsed.is_object()) throw SourceMap::Malformed("it is not a JSON object");
  return parsed;
}

// Moves the strings out of the parsed JSON, so a key can be read this way only once. An absent or
// null key gives an empty list. With nullable, a null entry becomes an empty string rather than
// being skipped, which keeps the indices of the entries after it right.
std::vector<std::string> stringsOf(Json& parsed, const char* key, bool nullable) {
  std::vector<std::string> strings;
  const auto found = parsed.find(key);
  if (found == parsed.end() || found->is_null()) return strings;
  if (!found->is_array()) throw SourceMap::Malformed(std::string("\"") + key + "\" is not an array");
  strings.reserve(found->size());
  for (Json& entry : *found) {
    if (entry.is_string())
      strings.push_back(std::move(entry.get_ref<std::string&>()));
    else if (nullable && entry.is_null())
      strings.emplace_back();
    else
      throw SourceMap::Malformed(std::string("an entry of \"") + key + "\" is not a string");
  }
  return strings;
}

}  // namespace

SourceMap SourceMap::parse(std::string_view text) {
  if (text.size() > maximumSize)
    throw Malformed("it is " + std::to_string(text.size()) + " bytes; a map may have at most " +
                    std::to_string(maximumSize));
  Json parsed = readMapJSON(text);
  if (parsed.contains("sections")) throw Malformed("it is an index map (\"sections\"), which is not supported");
  const auto version = parsed.find("version");
  // The type is tested before the value, so 3.0 and "3" are refused too.
  if (version == parsed.end() || !version->is_number_integer() || *version != 3)
    throw Malformed("it is not a version 3 source map");
  const auto mappings = parsed.find("mappings");
  if (mappings == parsed.end() || !mappings->is_string()) throw Malformed("it has no \"mappings\" text");

  SourceMap map;
  map.sources_ = stringsOf(parsed, "sources", true);
  map.names_ = stringsOf(parsed, "names", false);
  const auto root = parsed.find("sourceRoot");
  if (root != parsed.end() && !root->is_null() && !root->is_string()) throw Malformed("\"sourceRoot\" is not a string");
  // With the root "src", "a.js" becomes "src/a.js". Empty sources stay empty, because the lookups
  // take an empty source to mean none and a prefix would hide that.
  if (root != parsed.end() && root->is_string() && !root->get_ref<const std::string&>().empty()) {
    std::string prefix = root->get<std::string>();
    if (prefix.back() != '/') prefix += '/';
    for (std::string& source : map.sources_)
      if (!source.empty()) source.insert(0, prefix);
  }
  map.decode(mappings->get_ref<const std::string&>());
  return map;
}

void SourceMap::decode(std::string_view mappings) {
  // Every field but the generated column runs on across lines.
  std::int64_t column = 0, source = 0, originalLine = 0, originalColumn = 0, name = 0;
  std::uint32_t line = 0;
  std::array<std::int64_t, 5> fields{};
  std::size_t count = 0;
  bool sorted = true;

  auto end = [&] {
    if (count == 0) return;  // an empty segment (",,"): nothing to add
    if (count != 1 && count != 4 && count != 5)
      throw Malformed("a segment of line " + std::to_string(line + 1) + " has " + std::to_string(count) +
                      " fields (1, 4 or 5 are allowed)");
    if (segments_.size() == maximumMappings)
      throw Malformed("it has more than " + std::to_string(maximumMappings) + " mappings");
    // Below the largest int: room for the 1-based form.
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    // The limit is exclusive: with two sources index 2 is refused, and with no sources even index
    // 0 is.
    auto checked = [&](std::int64_t value, const char* what, std::int64_t limit) {
      if (value < 0 || value >= limit)
        throw Malformed(std::string(what) + " " + std::to_string(value) + " of line " + std::to_string(line + 1) +
                        " is out of range");
      return static_cast<std::int32_t>(value);
    };
    // Each delta is below 2^31 in size and is added to a sum that has already passed its check, so
    // the 64-bit sums cannot overflow before they are checked again.
    column += fields[0];
    // A one-field segment keeps source -1. It is stored all the same, since it ends the reach of
    // the mapping before it on that line.
    Segment segment{line, static_cast<std::uint32_t>(checked(column, "a column", largest)), -1, 0, 0, -1};
    if (count >= 4) {
      source += fields[1];
      originalLine += fields[2];
      originalColumn += fields[3];
      segment.source = checked(source, "the source index", static_cast<std::int64_t>(sources_.size()));
      segment.originalLine = checked(originalLine, "the original line", largest);
      segment.originalColumn = checked(originalColumn, "the original column", largest);
    }
    if (count == 5) {
      name += fields[4];
      segment.name = checked(name, "the name index", static_cast<std::int64_t>(names_.size()));
    }
    // The line number never goes down, but a negative delta can move the column back within a
    // line; only then is the sort at the end needed.
    if (!segments_.empty() && segments_.back().line == line && segments_.back().column > segment.column) sorted = false;
    segments_.push_back(segment);
    // The old numbers stay in fields; count alone tells which of them belong to the segment being
    // read.
    count = 0;
  };

  std::size_t i = 0;
  while (i < mappings.size()) {
    const char c = mappings[i];
    if (c == ';' || c == ',') {
      end();
      if (c == ';') {
        if (line == std::numeric_limits<std::uint32_t>::max()) throw Malformed("it has too many lines");
        ++line;
        column = 0;
      }
      ++i;
      continue;
    }
    // One VLQ: five bits a digit, least significant first, the sixth bit for "more follows"; the
    // lowest bit of the whole is the sign. Seven digits carry the 32 bits a value may have.
    std::uint64_t value = 0;
    int shift = 0;
    for (;;) {
      if (i == mappings.size()) throw Malformed("a number of line " + std::to_string(line + 1) + " is unfinished");
      const unsigned digit = base64Digits[static_cast<unsigned char>(mappings[i++])];
      if (digit == 64) throw Malformed("line " + std::to_string(line + 1) + " has a character that is not base64");
      // The seventh digit is read at shift 30; an eighth would come at 35 and is refused even if
      // it adds nothing.
      if (shift > 30) throw Malformed("a number of line " + std::to_string(line + 1) + " has more than 32 bits");
      value |= static_cast<std::uint64_t>(digit & 31U) << shift;
      shift += 5;
      if (!(digit & 32U)) break;
    }
    // Seven digits hold 35 bits, so a number can pass the digit limit and still be too large.
    if (value > 0xFFFFFFFFu) throw Malformed("a number of line " + std::to_string(line + 1) + " has more than 32 bits");
    // Must come before the store below, which would write a sixth number past the end of fields.
    if (count == fields.size())
      throw Malformed("a segment of line " + std::to_string(line + 1) + " has more than 5 fields");
    // "D" is 3: magnitude 1 with the sign bit set, so -1. "gB" is 0 with "more follows", then 1 <<
    // 5, so 32, which gives +16.
    const auto magnitude = static_cast<std::int64_t>(value >> 1);
    fields[count++] = value & 1 ? -magnitude : magnitude;
  }
  // The last segment need not have a separator after it; without this call it would be lost.
  end();
  // Stable, so segments that start at the same place keep the map's order, on which lookup depends
  // to return the first of them.
  if (!sorted)
    std::stable_sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
}

// The segment must have a source: -1 would index outside sources_. Adding 1 cannot overflow, since
// decode keeps original lines and columns below the largest int.
OriginalPosition SourceMap::positionOf(const Segment& segment) const {
  return {sources_[static_cast<std::size_t>(segment.source)], segment.originalLine + 1, segment.originalColumn + 1,
          segment.name >= 0 ? names_[static_cast<std::size_t>(segment.name)] : std::string()};
}

// Finds the last segment at or before the place, then goes back to the first one with the same
// start. With segments at columns 0, 4, 4 and 9, a 1-based column of 7 is looked up as 6: after
// points to 9, start holds 4, and found is the first of the two at 4.
std::optional<OriginalPosition> SourceMap::lookup(int line, int column) const {
  if (line < 1 || column < 1) return std::nullopt;
  const std::pair place{static_cast<std::uint32_t>(line - 1), static_cast<std::uint32_t>(column - 1)};
  const auto after = std::partition_point(segments_.begin(), segments_.end(), [&](const Segment& segment) {
    return std::pair{segment.line, segment.column} <= place;
  });
  // A mapping does not reach past its own line, so one from an earlier line counts as none.
  if (after == segments_.begin() || std::prev(after)->line != place.first) return std::nullopt;
  const std::pair start{std::prev(after)->line, std::prev(after)->column};
  // found is always before after, because the segment just before after does not compare less than
  // start; so it can be dereferenced.
  const auto found = std::partition_point(segments_.begin(), after, [&](const Segment& segment) {
    return std::pair{segment.line, segment.column} < start;
  });
  if (found->source < 0 || sources_[static_cast<std::size_t>(found->source)].empty()) return std::nullopt;
  return positionOf(*found);
}

std::optional<OriginalPosition> SourceMap::lookupLine(int line) const {
  if (line < 1) return std::nullopt;
  const auto generatedLine = static_cast<std::uint32_t>(line - 1);
  const auto first = std::partition_point(segments_.begin(), segments_.end(),
                                          [&](const Segment& segment) { return segment.line < generatedLine; });
  // Has to begin at first: from there the test is true and then false, as the search requires,
  // while earlier lines would put false before true.
  const auto last = std::partition_point(first, segments_.end(),
                                         [&](const Segment& segment) { return segment.line == generatedLine; });
  const Segment* agreed = nullptr;
  for (auto segment = first; segment != last; ++segment) {
    if (segment->source < 0 || sources_[static_cast<std::size_t>(segment->source)].empty()) continue;
    if (!agreed) {
      agreed = &*segment;
    } else if (segment->source != agreed->source || segment->originalLine != agreed->originalLine) {
      return std::nullopt;
    }
  }
  if (!agreed) return std::nullopt;
  OriginalPosition position = positionOf(*agreed);
  // The segments agreed on file and line only; the column and name here are just those of the
  // first one.
  position.column = 0;
  position.name.clear();
  return position;
}

}  // namespace scripthost
