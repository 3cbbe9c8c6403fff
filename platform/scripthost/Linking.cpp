#include "platform/scripthost/Linking.h"

#include "platform/scripthost/HostCore.h"
#include "platform/scripthost/ModuleRegistry.h"

namespace scripthost {

void Linking::getInitialURL(Promise promise) {
  auto core = host();
  const auto& options = core ? core->settings().launchOptions : std::nullopt;
  if (options && options->is_object() && options->contains("url") && (*options)["url"].is_string())
    promise.resolve((*options)["url"]);
  else
    promise.resolve(nullptr);
}

void Linking::handleOpenURL(const std::string& url) { sendEvent("url", foundation::Value{{"url", url}}); }

namespace {
const bool registered =
    registerModule<Linking>("Linking", "", false, {method("getInitialURL", &Linking::getInitialURL)});
}  // namespace

// Referenced by the host so that the linker keeps this file, and with it the registration.
bool linkingModuleRegistered() { return registered; }

}  // namespace scripthost
