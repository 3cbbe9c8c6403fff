#pragma once

namespace activitykit {

// Where a Live Activity is in its life.
enum class ActivityState { active, ended, dismissed, stale };

}  // namespace activitykit
