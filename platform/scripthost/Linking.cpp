/*
 * Gives the script the URL the app was launched with, read from the host's launch options, and
 * passes on later ones as "url" events through the EventEmitter base.
 */
#include "platform/scripthost/Linking.h"

#include <nlohmann/json.hpp>

#include "platform/scripthost/HostCore.h"
#include "platform/scripthost/ModuleClass.h"

namespace scripthost {

void Linking::getInitialURL(Promise promise) {
  auto core = host();
  const auto& options = core ? core->settings().launchOptions : std::nullopt;
  // No core, no options or a url that is not a string all resolve with null instead of rejecting.
  if (options && options->is_object() && options->contains("url") && (*options)["url"].is_string())
    promise.resolve((*options)["url"]);
  else
    promise.resolve(nullptr);
}

void Linking::handleOpenURL(const std::string& url) { sendEvent("url", foundation::Value{{"url", url}}); }

ModuleClass Linking::moduleClass() {
  return describeModule<Linking>({
      .className = "Linking",
      // The launch options never change while the host runs, and the listener count is atomic.
      .methodQueue = MethodQueue::javaScriptThread,
      .methods = {method("getInitialURL", &Linking::getInitialURL)},
  });
}

}  // namespace scripthost
