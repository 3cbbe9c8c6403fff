#pragma once
// A source map (version 3): which place of which original file each place of a generated script
// came from. Read from text another program wrote, so everything in it is checked: a map that
// fails a check is refused whole, since a delta read wrongly shifts every later mapping.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scripthost {

struct OriginalPosition {
  std::string source;  // as the map names it, its sourceRoot put before it
  int line = 0;        // 1-based
  int column = 0;      // 1-based; 0 when only the line is known
  std::string name;    // the map's name for the place; empty when it gives none
};

class SourceMap {
 public:
  // Why a text is no map that can be used.
  class Malformed : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // As large as the largest bundle the host loads.
  static constexpr std::size_t maximumSize = std::size_t{64} << 20;
  // Each mapping takes 24 bytes: this bounds a map's memory to about 100 MiB, and a large app's
  // map has a few hundred thousand.
  static constexpr std::size_t maximumMappings = std::size_t{1} << 22;

  // Throws Malformed: not JSON, nesting past foundation::maximumJSONDepth, not version 3, an index
  // map (`sections`), a bad or unfinished VLQ, a segment of other than 1, 4 or 5 fields, a number
  // past 32 bits, a negative column or line, an index outside `sources` or `names`, or more than
  // maximumMappings.
  static SourceMap parse(std::string_view text);

  // The original place of the generated one, both 1-based as the engine counts them: the mapping
  // that starts nearest before or at the column on that line (the first in the map of those that
  // start at the same column). None when there is none, or that one maps to no source.
  std::optional<OriginalPosition> lookup(int line, int column) const;
  // For a place known only by its line: the original file and line when every mapping of that
  // line that has a source agrees on them (column 0, no name).
  std::optional<OriginalPosition> lookupLine(int line) const;

  const std::vector<std::string>& sources() const { return sources_; }

 private:
  struct Segment {
    std::uint32_t line, column;  // generated, 0-based
    std::int32_t source;         // -1: maps to nothing
    std::int32_t originalLine, originalColumn;
    std::int32_t name;  // -1: none
  };
  void decode(std::string_view mappings);
  OriginalPosition positionOf(const Segment& segment) const;

  std::vector<std::string> sources_;  // "" for a null source: maps to nothing
  std::vector<std::string> names_;
  std::vector<Segment> segments_;  // by generated line and column
};

}  // namespace scripthost
