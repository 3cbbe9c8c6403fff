#pragma once
// The bundle's source map as the host uses it: found and read the first time an error has a place
// in the bundle, then kept for the host's life (JS thread only).
//
// Where it is looked for: the URL of the bundle's last `//# sourceMappingURL=URL` comment (or the
// legacy `//@` one) among the comment lines that end it: a path relative to the bundle's folder,
// a file:// URL, or an inline `data:application/json;base64,...` map; without one, BUNDLE.map
// beside the bundle. A map that is named but missing, unreadable, larger than SourceMap::maximumSize
// or malformed is reported once as a warning and not used; a BUNDLE.map that is not there is no
// fault.
//
// A place is shown as PATH:LINE:COLUMN (1-based), PATH being the map's source resolved against
// the map's folder (the bundle's for an inline map), lexically normalised and absolute, so that an
// editor or a terminal opens it from anywhere; a source that is a URL of another scheme
// (webpack://...) is shown as the map has it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scripthost/ScriptHost.h"
#include "platform/scripthost/SourceMap.h"

namespace scripthost::detail {

class BundleSourceMap {
 public:
  explicit BundleSourceMap(std::filesystem::path bundle);

  // Puts the original places in the error's frames and its own place, where the map knows them;
  // the engine's function names stay. True when anything changed.
  bool apply(ScriptError& error);
  // Which map, for the log: "the source map of main.jsbundle (/path/main.jsbundle.map)", or
  // "(inline)".
  std::string mapName() const;

 private:
  void load();
  void loadFrom(std::string_view url);
  void loadFile(const std::filesystem::path& path);
  void parse(std::string_view text);
  void refuse(const std::string& why) const;
  std::string shown(const std::string& source) const;
  // "main.jsbundle:3:18" → the original place, when it is the bundle's and mapped.
  std::optional<std::string> mapLocation(std::string_view location) const;
  std::optional<std::string> mapFrame(const std::string& frame) const;

  std::filesystem::path bundle_;
  std::string bundleName_;
  bool loaded_ = false;
  std::optional<SourceMap> map_;
  std::filesystem::path base_;  // the folder the map's sources are relative to
  std::string where_;           // the map's path, "inline", or the URL that names no file
};

}  // namespace scripthost::detail
