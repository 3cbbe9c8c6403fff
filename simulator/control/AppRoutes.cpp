#include "simulator/control/AppRoutes.h"

#include <nlohmann/json.hpp>

#include "platform/appintents/IntentRunner.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIApplication.h"
#include "simulator/device/Device.h"
#include "simulator/device/EventLog.h"

namespace device {
namespace {

using Arguments = std::vector<std::string>;
using Reply = ControlChannel::Reply;

void tap(const Arguments& arguments, const Reply& reply) {
  if (arguments.size() != 1) return reply("error: tap takes one action");
  const auto type = appintents::IntentRunner::find(arguments[0]);
  if (!type ||
      !appintents::IntentRunner::run(type->identifier, [reply, intent = type->identifier](appintents::IntentResult) {
        recordEvent("intent.performed", {{"intent", intent}});
        reply("ok");
      }))
    reply("error: no Live Activity action named '" + arguments[0] + "'");
}

void open(const Arguments& arguments, const Reply& reply) {
  if (arguments.size() != 1) return reply("error: open takes one URL");
  const auto& url = arguments[0];
  if (!uikit::UIApplication::declaresURLScheme(url))
    return reply("error: the app does not open URLs like '" + url + "'");
  dispatch::DispatchQueue::main().async([url, reply] {
    LW_VERIFY_THREAD(dispatch::RunLoop::isMainThread(), "main thread");
    auto& application = uikit::UIApplication::shared();
    auto delegate = application.delegate();
    const bool handled = delegate && delegate->openURL(application, url, foundation::Value::object());
    if (handled) recordEvent("url.opened", {{"url", url}});
    reply(handled ? "ok" : "error: the app did not open '" + url + "'");
  });
}

std::string clock(const Arguments&) {
  const auto device = Device::current();
  return device && device->takeClockOffset() ? "ok" : "error: the app keeps no device clock";
}

}  // namespace

std::vector<ControlRoute> appRoutes() {
  return {
      {"tap", tap},
      {"open", open},
      ControlRoute::immediate("clock", clock),
  };
}

}  // namespace device
