// The host's own module that tells the script where its bundle lies, as "scriptURL": the script
// finds the files shipped beside it from there.

#include <cctype>
#include <string>
#include <string_view>

#include "platform/scripthost/ModuleRegistry.h"
#include "platform/scripthost/ScriptHost.h"
#include "platform/scripthost/HostCore.h"

namespace scripthost {
namespace {

std::string fileURL(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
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

class SourceCode : public NativeModule {
 public:
  foundation::Value constantsToExport() const override {
    auto core = host();
    const auto& url = core ? core->settings().bundleURL : std::nullopt;
    return {{"scriptURL", url ? fileURL(*url) : std::string()}};
  }
};

const bool registered = registerModule<SourceCode>("SourceCode", "", false, {});

}  // namespace

// Referenced by the host so that the linker keeps this file, and with it the registration.
bool sourceCodeModuleRegistered() { return registered; }
}  // namespace scripthost
