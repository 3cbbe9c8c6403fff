// liftwright-device: the simulated phone's side. Inspects and drives the device that the app runs on.

#include <CLI/CLI.hpp>

#include <iostream>

#include "platform/device/ControlChannel.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Locale.h"
#include "tools/DeviceStatus.h"

namespace {

bool parseSwitch(const std::string& value, const char* on, const char* off) {
  if (value == on) return true;
  if (value == off) return false;
  throw CLI::ValidationError(std::string("expected ") + on + " or " + off + ", got '" + value + "'");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Inspect and drive the simulated Liftwright device"};
  app.require_subcommand(1);
  std::string directory = device::Device::defaultDirectory().string();
  app.add_option("--device", directory, "The device directory")->capture_default_str();

  auto* status = app.add_subcommand("status", "Show the device's Live Activities, notifications and settings");
  bool json = false;
  status->add_flag("--json", json, "Print one JSON object");

  auto* set = app.add_subcommand("set", "Change a device setting");
  set->require_subcommand(1);
  std::string liveActivities, notifications;
  set->add_subcommand("live-activities", "Allow Live Activities or not")
      ->add_option("value", liveActivities, "on|off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  set->add_subcommand("notifications", "Allow notifications or not")
      ->add_option("value", notifications, "allow|deny")
      ->required()
      ->check(CLI::IsMember({"allow", "deny"}));

  std::vector<std::string> widgets;
  auto* setWidgets = set->add_subcommand("widgets", "The widget kinds on the home screen; none when empty");
  setWidgets->add_option("kinds", widgets, "Workout, Nutrition, TodaysWorkoutWidget, ...");
  std::string locale, timeZone;
  set->add_subcommand("locale", "The device's locale, e.g. en_US, th_TH, ar_SA")
      ->add_option("locale", locale)
      ->required();
  set->add_subcommand("time-zone", "The device's time zone, e.g. Europe/Berlin")
      ->add_option("zone", timeZone)
      ->required();

  auto* tap = app.add_subcommand("tap", "Use a control of the Live Activity: runs its intent in the running app");
  std::string action;
  tap->add_option("action", action, "increaseReps, decreaseReps, increaseWeight, decreaseWeight, logSet, loadHistory")
      ->required();

  CLI11_PARSE(app, argc, argv);

  try {
    auto opened = std::make_shared<device::Device>(directory);
    device::Device::setCurrent(opened);
    auto& device = *opened;
    const auto now = dispatch::Clock::current()->now();
    if (status->parsed()) {
      if (json)
        std::cout << devicetool::statusJSON(device, now).dump(2) << '\n';
      else
        std::cout << devicetool::statusText(device, now);
    } else if (tap->parsed()) {
      const auto reply = device::ControlChannel::send(device.controlSocket(), {"tap", action});
      if (reply != "ok") throw std::runtime_error(reply.starts_with("error: ") ? reply.substr(7) : reply);
    } else if (setWidgets->parsed()) {
      device.widgets().setInstalled(widgets);
    } else if (set->got_subcommand("locale")) {
      if (!foundation::Locale::isValidIdentifier(locale)) throw std::runtime_error("not a locale: '" + locale + "'");
      device.settings().set("locale", locale);
    } else if (set->got_subcommand("time-zone")) {
      if (!foundation::TimeZone::isKnownIdentifier(timeZone))
        throw std::runtime_error("not a known time zone: '" + timeZone + "'");
      device.settings().set("timeZone", timeZone);
    } else if (set->got_subcommand("live-activities")) {
      device.settings().setLiveActivitiesEnabled(parseSwitch(liveActivities, "on", "off"));
    } else if (set->got_subcommand("notifications")) {
      device.settings().setNotificationPermission(parseSwitch(notifications, "allow", "deny")
                                                      ? device::NotificationPermission::allow
                                                      : device::NotificationPermission::deny);
    }
  } catch (const std::exception& error) {
    std::cerr << "liftwright-device: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
