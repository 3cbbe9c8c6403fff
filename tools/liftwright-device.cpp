// liftwright-device: the simulated phone's side. Inspects and drives the device that the app runs on.

#include <CLI/CLI.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>

#include "platform/device/ControlChannel.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UnicodeText.h"
#include "tools/DeviceStatus.h"
#include "tools/RenderCommand.h"

extern char** environ;

namespace {

bool parseSwitch(const std::string& value, const char* on, const char* off) {
  if (value == on) return true;
  if (value == off) return false;
  throw CLI::ValidationError(std::string("expected ") + on + " or " + off + ", got '" + value + "'");
}

// The views draw with the app's colours, strings and fonts: those of the app that last ran on the
// device, else of the app built beside this tool.
std::filesystem::path appBundle(device::Device& device) {
  if (auto executable = device.settings().appExecutable(); executable && std::filesystem::exists(*executable))
    return executable->parent_path();
  std::error_code unknown;
  return std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path().parent_path() / "Liftwright.app";
}

// Starts the app that last ran on this device to open `url`, as the phone launches an app for a
// link of its scheme, and waits for it.
int launchApp(device::Device& device, const std::string& url) {
  const auto executable = device.settings().appExecutable();
  if (!executable || !std::filesystem::exists(*executable))
    throw std::runtime_error("no app is running on the device " + device.directory().string() +
                             ", and none has run there to launch");
  const std::string deviceDirectory = device.directory().string();
  std::vector<const char*> arguments = {
      executable->c_str(), "--device", deviceDirectory.c_str(), "--open-url", url.c_str(), "--until-idle", nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, executable->c_str(), nullptr, nullptr, const_cast<char* const*>(arguments.data()), environ) !=
      0)
    throw std::runtime_error("cannot start " + executable->string());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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

  auto* open = app.add_subcommand("open",
                                  "Open a URL the app declares: hands it to the running app, or launches the "
                                  "app with it (until the app is idle)");
  std::string url;
  open->add_option("url", url, "e.g. trainova://action/openWithLiveActivity")->required();

  auto* render = app.add_subcommand("render", "Draw the running Live Activity: lock screen and Dynamic Island");
  std::string renderOut, renderFormat = "png";
  double renderScale = 3;
  render->add_option("--out", renderOut, "Directory for the files (default: the current one; JSON is printed)");
  render->add_option("--format", renderFormat, "png, svg or json")->check(CLI::IsMember({"png", "svg", "json"}));
  render->add_option("--scale", renderScale, "Pixels per point")->capture_default_str();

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
    } else if (render->parsed()) {
      foundation::Bundle::setMainBundlePath(appBundle(device));
      devicetool::RenderOptions options;
      if (!renderOut.empty()) options.outDir = renderOut;
      options.format = renderFormat == "svg"    ? devicetool::RenderFormat::svg
                       : renderFormat == "json" ? devicetool::RenderFormat::json
                                                : devicetool::RenderFormat::png;
      options.scale = renderScale;
      return devicetool::render(device, options, std::cout, std::cerr);
    } else if (open->parsed()) {
      try {
        const auto reply = device::ControlChannel::send(device.controlSocket(), {"open", url});
        if (reply != "ok") throw std::runtime_error(reply.starts_with("error: ") ? reply.substr(7) : reply);
      } catch (const device::NoAppRunning&) {
        return launchApp(device, url);
      }
    } else if (setWidgets->parsed()) {
      for (const auto& kind : widgets)
        if (!foundation::isValidUTF8(kind)) throw std::runtime_error("a widget kind must be valid UTF-8");
      device.widgets().setInstalled(widgets);
    } else if (set->got_subcommand("locale")) {
      if (!foundation::Locale::isValidIdentifier(locale)) throw std::runtime_error("not a locale: '" + locale + "'");
      device.settings().setLocaleIdentifier(locale);
    } else if (set->got_subcommand("time-zone")) {
      if (!foundation::TimeZone::isKnownIdentifier(timeZone))
        throw std::runtime_error("not a known time zone: '" + timeZone + "'");
      device.settings().setTimeZoneIdentifier(timeZone);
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
