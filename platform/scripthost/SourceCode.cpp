/*
 * Gives the script one constant: the host's bundle location as a percent-encoded file URL, or an
 * empty text when there is no host or no bundle URL.
 */
#include "platform/scripthost/SourceCode.h"

#include <cctype>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/scripthost/HostCore.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/ScriptHost.h"

namespace scripthost {
namespace {

std::string fileURL(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Goes byte by byte, so a space (0x20) becomes %20 and a multi-byte character gets one escape
  // per byte; unsigned char keeps the index c >> 4 from going negative.
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

}  // namespace

ModuleClass SourceCode::moduleClass() { return describeModule<SourceCode>({.className = "SourceCode"}); }

foundation::Value SourceCode::constantsToExport() const {
  auto core = host();
  const auto& url = core ? core->settings().bundleURL : std::nullopt;
  return {{"scriptURL", url ? fileURL(*url) : std::string()}};
}

}  // namespace scripthost
