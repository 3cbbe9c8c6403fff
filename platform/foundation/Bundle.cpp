/*
 * Finds an app's resources by name and reads the JSON ones. Lookups go through pathForResource(),
 * which prefers a path registered with replaceResource() to the bundle's directory; jsonResource()
 * builds on it, and infoDictionary() and urlSchemes() on that in turn. The main bundle is made on
 * first use, under mainMutex.
 */
#include "platform/foundation/Bundle.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

namespace foundation {
namespace {

std::mutex mainMutex;
std::shared_ptr<Bundle> mainBundle;

std::filesystem::path executableDirectory() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace

std::shared_ptr<Bundle> Bundle::main() {
  std::lock_guard lock(mainMutex);
  if (!mainBundle) mainBundle = std::make_shared<Bundle>(executableDirectory());
  return mainBundle;
}

// Swaps in a new bundle instead of changing the old one: holders of the earlier pointer keep the
// old path, and its replacements are not carried over.
void Bundle::setMainBundlePath(std::filesystem::path path) {
  std::lock_guard lock(mainMutex);
  mainBundle = std::make_shared<Bundle>(std::move(path));
}

Value Bundle::infoDictionary() const { return jsonResource("Info").value_or(Value::object()); }

std::vector<std::string> Bundle::urlSchemes() const {
  std::vector<std::string> schemes;
  // Held in a local because the iterators below point into it.
  const auto info = infoDictionary();
  auto types = info.find("CFBundleURLTypes");
  if (types == info.end() || !types->is_array()) return schemes;
  for (const auto& type : *types) {
    if (!type.is_object() || !type.contains("CFBundleURLSchemes") || !type["CFBundleURLSchemes"].is_array()) continue;
    for (const auto& scheme : type["CFBundleURLSchemes"])
      if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view extension) const {
  // Resources are files at the top of the bundle: a name with a path in it is not one.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == ".." ||
      extension.find('/') != std::string_view::npos)
    return std::nullopt;
  // "Info" and "json" give "Info.json"; an empty extension adds no dot. replaceResource() must
  // build its key the same way, or its entries would not be found.
  std::string file(name);
  if (!extension.empty()) file.append(".").append(extension);
  // A replacement stands even when its file has gone: whoever reads it then says so.
  if (auto found = replaced_.find(file); found != replaced_.end()) return found->second;
  auto candidate = path_ / file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
  return candidate;
}

void Bundle::replaceResource(std::string_view name, std::string_view extension, std::filesystem::path file) {
  std::string key(name);
  if (!extension.empty()) key.append(".").append(extension);
  replaced_.insert_or_assign(std::move(key), std::move(file));
}

std::optional<Value> Bundle::jsonResource(std::string_view name, bool* found) const {
  auto file = pathForResource(name, "json");
  if (found) *found = file.has_value();
  if (!file) return std::nullopt;
  std::ifstream in(*file);
  // With exceptions off, a syntax error comes back as a discarded value, so bad JSON and a
  // non-object both end as none while `found` stays true.
  auto json = Value::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

}  // namespace foundation
