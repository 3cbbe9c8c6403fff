#pragma once
// An app bundle: a directory whose files are the app's resources. The main bundle is the
// directory of the running executable, as on the phone.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace foundation {

class Bundle {
 public:
  explicit Bundle(std::filesystem::path path) : path_(std::move(path)) {}

  static std::shared_ptr<Bundle> main();
  // Points the main bundle elsewhere (tests, and tools that act for the app).
  static void setMainBundlePath(std::filesystem::path path);

  const std::filesystem::path& bundlePath() const { return path_; }
  // The bundle's configuration (Info.json): identifiers, declared URL schemes. Empty when the
  // bundle has none or it does not parse.
  Value infoDictionary() const;
  // The URL schemes the app declares it opens ("trainova").
  std::vector<std::string> urlSchemes() const;

  // The file `name`.`extension` at the bundle's top level, if it is there.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension) const;
  // Serves `file` as the resource `name`.`extension` in place of the bundle's own, as the
  // simulator's launcher does to run another script with the app's resources. Call before the
  // bundle is read on other threads (at launch).
  void replaceResource(std::string_view name, std::string_view extension, std::filesystem::path file);

  // The JSON object in the file `name`.json at the bundle's top level; none when the file is
  // missing (`found`, if given, is then false) or holds no JSON object. The parser's messages are
  // dropped: they quote the text they stopped at, which may be a key.
  std::optional<Value> jsonResource(std::string_view name, bool* found = nullptr) const;

 private:
  std::filesystem::path path_;
  std::map<std::string, std::filesystem::path, std::less<>> replaced_;  // by file name
};

}  // namespace foundation
