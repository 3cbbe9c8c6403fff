#include "simulator/control/AppRoutes.h"

#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "intents/LiveActivityActions.h"
#include "platform/appintents/IntentRunner.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/foundation/Value.h"
#include "platform/scripthost/EventEmitter.h"
#include "platform/uikit/UIApplication.h"
#include "simulator/device/Device.h"
#include "simulator/device/EventLog.h"

namespace device {
namespace {

using Arguments = std::vector<std::string>;
using Reply = ControlChannel::Reply;

// The longest a command may wait for the app to settle.
constexpr std::chrono::milliseconds longestSettle = std::chrono::hours(24);

// A command's last argument: how long it may wait for the script's reaction to settle, in
// milliseconds ("0": it does not wait). None when it is not given.
std::optional<std::chrono::milliseconds> settleTime(const Arguments& arguments) {
  if (arguments.size() != 2) return std::nullopt;
  long long milliseconds = 0;
  const auto& text = arguments[1];
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (error != std::errc() || end != text.data() + text.size() || milliseconds < 0) return std::nullopt;
  return std::min(std::chrono::milliseconds(milliseconds), longestSettle);
}

std::optional<std::chrono::milliseconds> replyTime(const Arguments& arguments) {
  auto time = settleTime(arguments);
  if (time && time->count() == 0) return std::nullopt;
  return time;
}

// Whether a command of one argument and an optional settle time waits for the app to settle;
// none when its arguments are not of that form.
std::optional<bool> waitsToSettle(const Arguments& arguments) {
  if (arguments.size() == 1) return true;
  if (arguments.size() != 2) return std::nullopt;
  const auto time = settleTime(arguments);
  if (!time) return std::nullopt;
  return time->count() > 0;
}

// The listeners of the events named `event` (any, when empty) that heard them from now until the
// app settles.
class Hearing {
 public:
  explicit Hearing(std::string event)
      : heard_(std::make_shared<Heard>()),
        // The observer holds what it adds to, not the hearing: a delivery told just as the
        // hearing ends still finds it.
        observation_(scripthost::EventEmitter::observeDeliveries(
            [heard = heard_, event = std::move(event)](const scripthost::EventDelivery& delivery) {
              if (!event.empty() && delivery.event != event) return;
              std::lock_guard lock(heard->mutex);
              for (const auto& listener : delivery.listeners) heard->listeners.push_back(listener);
            })) {}

  // "ok" at once without a hearing; with one, once the app has settled: "ok {"listeners":[...]}".
  static void answer(std::shared_ptr<Hearing> hearing, Reply reply) {
    if (!hearing) return reply("ok");
    dispatch::WorkTracker::whenSettled([hearing = std::move(hearing), reply = std::move(reply)] {
      hearing->observation_.reset();
      nlohmann::json heard{{"listeners", nlohmann::json::array()}};
      {
        std::lock_guard lock(hearing->heard_->mutex);
        for (const auto& listener : hearing->heard_->listeners) heard["listeners"].push_back(listener);
      }
      reply("ok " + heard.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
  }

 private:
  struct Heard {
    std::mutex mutex;
    std::vector<std::string> listeners;  // guarded by mutex
  };
  std::shared_ptr<Heard> heard_;
  std::shared_ptr<void> observation_;  // reset once, by the settled callback
};

void tap(const Arguments& arguments, const Reply& reply) {
  const auto waits = waitsToSettle(arguments);
  if (!waits) return reply("error: tap takes one action, then how long it may wait in milliseconds");
  const auto type = appintents::IntentRunner::find(arguments[0]);
  if (!type) return reply("error: no Live Activity action named '" + arguments[0] + "'");
  // Listening before the intent runs: its event may reach the script at once.
  const auto* action = liftwright::findAction(type->identifier);
  auto hearing = *waits ? std::make_shared<Hearing>(action ? std::string(action->name) : std::string()) : nullptr;
  const bool ran = appintents::IntentRunner::run(type->identifier,
                                                 [reply, hearing, intent = type->identifier](appintents::IntentResult) {
                                                   recordEvent("intent.performed", {{"intent", intent}});
                                                   // Still within the intent's own work: what it set off is busy until
                                                   // it has run.
                                                   Hearing::answer(hearing, reply);
                                                 });
  if (!ran) reply("error: no Live Activity action named '" + arguments[0] + "'");
}

void open(const Arguments& arguments, const Reply& reply) {
  const auto waits = waitsToSettle(arguments);
  if (!waits) return reply("error: open takes one URL, then how long it may wait in milliseconds");
  const auto& url = arguments[0];
  if (!uikit::UIApplication::declaresURLScheme(url))
    return reply("error: the app does not open URLs like '" + url + "'");
  auto hearing = *waits ? std::make_shared<Hearing>("url") : nullptr;
  dispatch::DispatchQueue::main().async([url, reply, hearing] {
    LW_VERIFY_THREAD(dispatch::RunLoop::isMainThread(), "main thread");
    auto& application = uikit::UIApplication::shared();
    auto delegate = application.delegate();
    const bool handled = delegate && delegate->openURL(application, url, foundation::Value::object());
    if (!handled) return reply("error: the app did not open '" + url + "'");
    recordEvent("url.opened", {{"url", url}});
    Hearing::answer(hearing, reply);
  });
}

std::string clock(const Arguments&) {
  const auto device = Device::current();
  return device && device->takeClockOffset() ? "ok" : "error: the app keeps no device clock";
}

}  // namespace

std::vector<ControlRoute> appRoutes() {
  constexpr auto settling = "the script's reaction did not settle";
  return {
      {"tap", tap, replyTime, settling},
      {"open", open, replyTime, settling},
      ControlRoute::immediate("clock", clock),
  };
}

}  // namespace device
