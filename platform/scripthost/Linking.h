#pragma once
// The host's own "Linking" module: the URL the app was launched with, and a "url" event for each
// URL the app is asked to open while it runs.

#include <string>
#include <vector>

#include "platform/scripthost/EventEmitter.h"
#include "platform/scripthost/Promise.h"

namespace scripthost {

struct ModuleClass;

class Linking : public EventEmitter {
 public:
  // Published as "Linking"; every host adds it itself.
  static ModuleClass moduleClass();

  std::vector<std::string> supportedEvents() const override { return {"url"}; }

  // Resolves with the URL of the launch options, or null.
  void getInitialURL(Promise promise);

  // Hands a URL the app was asked to open to the script, as {url}. Any thread.
  void handleOpenURL(const std::string& url);
};

}  // namespace scripthost
