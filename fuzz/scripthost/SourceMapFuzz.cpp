// Source map text as another program may have written it: the parser refuses it or gives a map
// whose every answer points into its own sources, with 1-based places, in bounded time and memory.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/scripthost/SourceMap.h"

namespace {

void checkAnswer(const scripthost::SourceMap& map, const std::optional<scripthost::OriginalPosition>& position,
                 bool lineOnly) {
  if (!position) return;
  const auto& sources = map.sources();
  if (position->source.empty() || std::find(sources.begin(), sources.end(), position->source) == sources.end())
    __builtin_trap();
  if (position->line < 1 || (lineOnly ? position->column != 0 : position->column < 1)) __builtin_trap();
  if (lineOnly && !position->name.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto map = scripthost::SourceMap::parse(text);
    for (int line : {-1, 0, 1, 2, 3, 5, 100, INT_MAX}) {
      checkAnswer(map, map.lookupLine(line), true);
      for (int column : {0, 1, 2, 5, 17, 1000, INT_MAX}) {
        checkAnswer(map, map.lookup(line, column), false);
      }
    }
  } catch (const scripthost::SourceMap::Malformed&) {
  }
  return 0;
}
