#pragma once
// Runs a WorkoutWidgetModule on its own serial queue against a fresh simulated device, as the
// script host would.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "module/WorkoutWidgetModule.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/DeviceTest.h"

namespace liftwright {

class WorkoutWidgetModuleTest : public testsupport::DeviceTest {
 protected:
  using ContentState = WorkoutWidgetModule::ContentState;

  std::shared_ptr<WorkoutWidgetModule> module_ = std::make_shared<WorkoutWidgetModule>();
  std::shared_ptr<dispatch::DispatchQueue> queue_ = dispatch::DispatchQueue::makeSerial("WorkoutWidgetModule");

  // Calls a method on the module queue and waits until it and every task it started have run.
  template <class Call>
  void call(Call method, const std::shared_ptr<WorkoutWidgetModule>& module = nullptr) {
    queue_->async([module = module ? module : module_, method] { method(*module); });
    drain();
  }

  void start(const ContentState& state, const std::shared_ptr<WorkoutWidgetModule>& module = nullptr) {
    call(
        [state](WorkoutWidgetModule& m) {
          m.startActivity(state.workoutName, state.totalSets, state.currentSet, state.currentReps, state.currentWeight,
                          state.restingDuration, state.isResting);
        },
        module);
  }

  std::vector<device::ActivityRecord> activeActivities() {
    std::vector<device::ActivityRecord> active;
    for (auto& record : device_->activities().all())
      if (record.active) active.push_back(record);
    return active;
  }

  ContentState stateOf(const device::ActivityRecord& record) {
    return foundation::JSONDecoder().decode<ContentState>(record.contentState);
  }

  std::vector<device::NotificationRecord> pending() { return device_->notifications().pending(clock_->now()); }

  // From now on every write to `table` of the database in `file` fails, as on a full disk;
  // reads still work.
  static void failWrites(const std::filesystem::path& file, const std::string& table) {
    device::Database database(file, {});
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      std::string sql = "CREATE TRIGGER no_room_";
      sql.append(event).append("_").append(table).append(" BEFORE ").append(event).append(" ON ").append(table);
      sql += " BEGIN SELECT RAISE(ABORT, 'no room left on the device'); END";
      database.execute(sql);
    }
  }
};

}  // namespace liftwright
