/*
 * Checks which rest durations make a start schedule a notification, when it falls due, and what
 * replaces, cancels or delivers it. The duration travels as text through startActivity(); a usable
 * one becomes a fire date counted from the fixture's clock, which tests move with advance(). The
 * device stores the result, and pending() and delivered() sort it by the time they are asked
 * about. Failures to schedule are reported on standard output and leave the Live Activity running.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/module/WorkoutWidgetModuleFixture.h"

namespace liftwright {
namespace {

using ::testing::SizeIs;
using namespace std::chrono_literals;

// The flag is off by default because scheduling goes by the duration text alone: these states
// schedule a rest although isResting is false.
WorkoutWidgetModule::ContentState resting(std::string duration, bool isResting = false) {
  return {"Push Day", "4", "1", "10", "60", std::move(duration), isResting};
}

TEST_F(WorkoutWidgetModuleTest, StartSchedulesTheBellNotificationForTheRestDuration) {
  // Read before the start so the fire date can be compared exactly; it relies on the clock
  // standing still until advance() is called.
  const auto startedAt = clock_->now();
  start(resting("90", false));

  auto scheduled = pending();
  ASSERT_THAT(scheduled, SizeIs(1));
  EXPECT_EQ(scheduled[0].identifier, "com.trainova.ai.workout");
  EXPECT_EQ(scheduled[0].title, "Rest Time Completed");
  EXPECT_EQ(scheduled[0].body, "You can start the next set");
  EXPECT_EQ(scheduled[0].sound, "A_boxing_bell_ding_f.aiff");
  EXPECT_EQ(scheduled[0].fireDate, startedAt + 90s);
}

// Adds a duration parameter to the module fixture, so each text below runs as its own test on a
// fresh device.
class RestDurationsThatScheduleNothing : public WorkoutWidgetModuleTest,
                                         public ::testing::WithParamInterface<const char*> {};

TEST_P(RestDurationsThatScheduleNothing, LeaveThePendingNotificationAsItWas) {
  start(resting("90"));
  const auto before = pending();
  // The gap exposes a text wrongly read as 90: rescheduling would move the fire date from 90 to 95
  // seconds after the first start.
  advance(5s);
  start(resting(GetParam()));
  auto after = pending();
  ASSERT_THAT(after, SizeIs(1));
  EXPECT_EQ(after[0].fireDate, before[0].fireDate);
}

// "1" is the edge: a rest must be longer than one second. The rest are zero, negative, not finite,
// or not a number from first character to last, such as " 90" and "90s".
INSTANTIATE_TEST_SUITE_P(Durations, RestDurationsThatScheduleNothing,
                         ::testing::Values("1", "0.5", "0", "-30", "", " 90", "90s", "abc", "inf", "nan"));

TEST_F(WorkoutWidgetModuleTest, ANewRestNotificationReplacesThePendingOne) {
  start(resting("60"));
  advance(10s);
  const auto secondAt = clock_->now();
  // Same duration, ten seconds later: due at 70 seconds instead of 60, and only the later one
  // remains.
  start(resting("60"));
  auto scheduled = pending();
  ASSERT_THAT(scheduled, SizeIs(1));
  EXPECT_EQ(scheduled[0].fireDate, secondAt + 60s);
}

TEST_F(WorkoutWidgetModuleTest, FractionalRestAboveOneSecondSchedules) {
  const auto startedAt = clock_->now();
  // Cut down to whole seconds this would be 1 and schedule nothing, so the fraction has to
  // survive.
  start(resting("1.5"));
  auto scheduled = pending();
  ASSERT_THAT(scheduled, SizeIs(1));
  EXPECT_EQ(scheduled[0].fireDate, startedAt + 1500ms);
}

TEST_F(WorkoutWidgetModuleTest, DueNotificationIsDeliveredAndShownAsABanner) {
  start(resting("90"));
  ::testing::internal::CaptureStderr();
  // Moves exactly to the fire date: a notification is due at that moment, not just after it.
  advance(90s);
  const auto banner = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(banner, ::testing::HasSubstr("Rest Time Completed: You can start the next set"));

  EXPECT_THAT(pending(), SizeIs(0));
  auto delivered = device_->notifications().delivered(clock_->now());
  ASSERT_THAT(delivered, SizeIs(1));
  EXPECT_EQ(delivered[0].deliveredDate, delivered[0].fireDate);
}

TEST_F(WorkoutWidgetModuleTest, NotificationComesDueWhileTheAppIsGone) {
  start(resting("90"));
  // Another process reads the device later; the app's timer never runs.
  device::Device later(device_->directory());
  // Both lists are worked out from the time passed in, here one second past the fire date; the
  // test's own clock has not moved.
  EXPECT_THAT(later.notifications().delivered(clock_->now() + 91s), SizeIs(1));
  EXPECT_THAT(later.notifications().pending(clock_->now() + 91s), SizeIs(0));
}

TEST_F(WorkoutWidgetModuleTest, StopCancelsThePendingNotificationButNotADeliveredOne) {
  start(resting("30"));
  advance(30s);
  // The first notification was delivered at 30 seconds, so this start adds a pending one beside
  // it, and the stop removes only that.
  start(resting("90"));
  call([](WorkoutWidgetModule& m) { m.stopLiveActivity(); });
  EXPECT_THAT(pending(), SizeIs(0));
  EXPECT_THAT(device_->notifications().delivered(clock_->now()), SizeIs(1));
}

TEST_F(WorkoutWidgetModuleTest, DeniedPermissionPrintsTheErrorOnStandardOutput) {
  device_->settings().setNotificationPermission(device::NotificationPermission::deny);
  ::testing::internal::CaptureStdout();
  start(resting("90"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Add notification error : Notifications are not allowed for this application\n");
  EXPECT_THAT(pending(), SizeIs(0));
  EXPECT_THAT(activeActivities(), SizeIs(1)) << "the Live Activity does not depend on it";
}

// Rest durations too long for the clock's arithmetic: each is due that far ahead, or at the
// clock's last moment, and never comes due now.
TEST_F(WorkoutWidgetModuleTest, FarRestDurationsAreScheduledFarAheadNeverInThePast) {
  using Clock = dispatch::Clock;
  // Taken to milliseconds and back, because fire dates are kept at that precision and would
  // otherwise not match the clock's last moment.
  const auto last = device::fromMillis(device::toMillis(Clock::time_point::max()));
  // From one day up to the largest finite double. The last case is 2^63 - 1 nanoseconds written in
  // seconds, the most a signed 64-bit count can hold.
  const std::pair<const char*, double> cases[] = {
      {"86400", 86400},
      {"7.3e9", 7.3e9},
      {"7.4e9", 7.4e9},
      {"9e9", 9e9},
      {"1e10", 1e10},
      {"1e308", 1e308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0x1p62", 0x1p62},
      {"9223372036.854775807", 9223372036.854775807},
  };
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    const auto startedAt = clock_->now();
    start(resting(text));
    // Compared as doubles, where nothing overflows. Only a duration that fits is cast to the
    // clock's ticks; casting one that doesn't is undefined behaviour.
    const double room = std::chrono::duration<double>(last - startedAt).count();
    const auto expected =
        seconds < room ? startedAt + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
                       : last;
    auto scheduled = pending();
    ASSERT_THAT(scheduled, SizeIs(1));
    // One second below the shortest case, which leaves slack for rounding.
    EXPECT_GT(scheduled[0].fireDate, startedAt + 86399s);
    EXPECT_LE(scheduled[0].fireDate - expected, 1ms) << "kept to the millisecond";
    EXPECT_GE(scheduled[0].fireDate - expected, -1ms);
    // A sum that wrapped round would lie in the past and be delivered by now. The next case then
    // starts two seconds later and replaces this notification.
    advance(2s);
    EXPECT_THAT(device_->notifications().delivered(clock_->now()), SizeIs(0));
  }
}

TEST_F(WorkoutWidgetModuleTest, ANotificationTheDeviceCannotStoreIsReportedOnStandardOutput) {
  failWrites(device_->directory() / "device.sqlite", "notifications");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  start(resting("90"));
  const auto out = ::testing::internal::GetCapturedStdout();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, ::testing::StartsWith("Add notification error : "));
  EXPECT_THAT(out, ::testing::HasSubstr("no room left on the device"));
  EXPECT_THAT(out, ::testing::HasSubstr((device_->directory() / "device.sqlite").string()));
  EXPECT_THAT(out, ::testing::EndsWith("\n"));
  // The whole error has to fit on one line, with its only line break at the end.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("uncaught exception")));
  EXPECT_THAT(pending(), SizeIs(0));
  EXPECT_THAT(activeActivities(), SizeIs(1)) << "the Live Activity does not depend on it";

  ::testing::internal::CaptureStderr();
  // Writes to the notifications table still fail here, so cancelling meets the same error and must
  // not let it escape.
  call([](WorkoutWidgetModule& m) { m.stopLiveActivity(); });
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::Not(::testing::HasSubstr("uncaught exception")));
}

}  // namespace
}  // namespace liftwright
