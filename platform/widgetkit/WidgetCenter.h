#pragma once
// The home-screen widgets as an app sees them: which of its widget kinds the user has placed,
// and asking the system to rebuild a kind's timeline.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

namespace widgetkit {

struct WidgetInfo {
  std::string kind;
  std::string family = "systemSmall";
};

class WidgetCenter {
 public:
  using Configurations = std::variant<std::vector<WidgetInfo>, foundation::Error>;

  static WidgetCenter& shared();

  // Answers once, later, on the center's own delivery queue: the installed widgets, or an
  // error (a test injects "widgets.configurations").
  void getCurrentConfigurations(std::function<void(Configurations)> completion);
  // Asks the system to rebuild the timelines of one kind; nothing to wait for.
  void reloadTimelines(const std::string& kind);

  // The queue that completions run on.
  dispatch::DispatchQueue& deliveryQueue() const { return *queue_; }

 private:
  WidgetCenter();
  std::shared_ptr<dispatch::DispatchQueue> queue_;
};

}  // namespace widgetkit
