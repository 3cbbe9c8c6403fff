#pragma once
// The page's files, built into the tool (from simulator/serve/page/), so it serves them from anywhere.

#include <optional>
#include <string_view>

namespace devicetool {

struct PageFile {
  std::string_view contentType;
  std::string_view bytes;
};

// "/" is index.html; anything else not one of the files is nothing.
std::optional<PageFile> pageFile(std::string_view path);

}  // namespace devicetool
