#pragma once
// The home-screen widgets: which kinds the user has placed, and the timeline reloads the apps
// asked for.

#include <map>
#include <string>
#include <vector>

#include "simulator/device/Database.h"
#include "simulator/device/EventLog.h"
#include "simulator/device/Records.h"

namespace device {

struct WidgetReloads {
  long long count = 0;
  TimePoint last;
};

class WidgetStore {
 public:
  WidgetStore(Database& db, EventLog& events) : db_(db), events_(events) {}

  // The installed kinds, in the order the user placed them; none on a new device.
  std::vector<std::string> installed() const;
  void setInstalled(const std::vector<std::string>& kinds);

  void recordReload(const std::string& kind, TimePoint at);
  std::map<std::string, WidgetReloads> reloads() const;

 private:
  Database& db_;
  EventLog& events_;
};

}  // namespace device
