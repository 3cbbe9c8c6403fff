// liftwright-device: the simulated phone's side. Inspects and drives the device that the app runs on.
//
// The command line only maps words onto the device's commands (simulator/commands): one row of the
// table below per command, its options and the call it makes.
//
// Linked twice: the commands that draw live in DrawingCommands.h.

#include <CLI/CLI.hpp>

#include <signal.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "intents/LiveActivityActions.h"
#include "module/WidgetKinds.h"
#include "platform/os/Duration.h"
#include "platform/os/NearestWord.h"
#include "simulator/commands/DeviceCommands.h"
#include "simulator/device/Device.h"
#include "simulator/tool/Completion.h"
#include "simulator/tool/DrawingCommands.h"

namespace {

using devicetool::Refusal;
namespace bounds = devicetool::bounds;

// Exit statuses: 0 done, 1 the command failed (it says why), 2 the command line is wrong.
constexpr int usageStatus = 2;

// What every command is given: the options of the tool itself, and what completion offers for
// the rows' words.
struct Tool {
  // Holds the default until parsing writes --device over it. The actions keep a reference to the
  // Tool and read this when they run, so a --device typed after the command counts as well.
  std::string device = device::Device::defaultDirectory().string();
  // Filled while the rows' define functions run, before any parsing, so it is complete by the time
  // the completion command's action reads it.
  devicetool::completion::Completions completions;
};

// A command's action once its words are parsed; returns the exit status.
using Action = std::function<int()>;

// One command: its name and help, and how its options map onto its call. `define` adds the
// command's options to `command` and returns the action, which reads them once they are parsed.
struct Command {
  const char* name;
  const char* help;
  // When true, main calls drawing::prepare before the action.
  bool draws = false;  // one of DrawingCommands.h
  // CLI11 keeps references to the variables the options write to, and both parsing and the action
  // come after define has returned. So the rows hold these variables in shared pointers, which the
  // action captures by value; a plain local would be gone by then. The Tool may be captured by
  // reference, since it lives in main.
  std::function<Action(CLI::App& command, Tool& tool)> define;
};

// A length of time as people type it (90, 90s, 1m30s, ...) becomes the seconds the option holds.
// Their range the commands check themselves, as for every front-end.
CLI::Validator lengthOfTime() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // CLI11 passes the typed word by reference and goes on with what is left in it, so the
        // rewritten number is what the option converts: "1m30s" gives 90 seconds and leaves the
        // text "90".
        const auto seconds = os::parseDuration(text);
        if (!seconds) return "not a length of time: '" + text + "' (" + os::durationForms + ")";
        char exact[32];
        // Seventeen significant digits bring a double back unchanged when the text is read again.
        // The longest such text, with sign, point and a three-digit exponent, has 24 characters,
        // so the buffer holds it whole.
        std::snprintf(exact, sizeof exact, "%.17g", *seconds);
        text = exact;
        // To CLI11 an empty answer means accepted; any other text, as above, is the reason for
        // refusing the word.
        return {};
      },
      "DURATION");
}

// An argument or option that takes only these words; completion offers them.
CLI::Option* oneOf(Tool& tool, CLI::Option* option, std::vector<std::string> words) {
  // IsMember takes its own copy of the words, so this has to come before they are moved into the
  // completions.
  option->check(CLI::IsMember(words));
  tool.completions.values(option, std::move(words));
  return option;
}

// `timeout` must hold its default before this call, because capture_default_str reads it at once
// for the help text. It must also outlive parsing. The transform works on the typed text ahead of
// the conversion to double, which is what lets an option of type double accept "1m30s".
CLI::Option* addTimeout(CLI::App& command, double& timeout, const char* help) {
  return command.add_option("--timeout", timeout, help)->capture_default_str()->transform(lengthOfTime());
}

// "increaseReps: heard by onIncrease" / "... no listener heard it", or one JSON object.
void printReaction(const std::string& what, const devicetool::Reaction& reaction, bool json) {
  // The JSON form leaves `what` out: a caller that wants JSON gets just the two fields, in this
  // order, on one line.
  if (json) {
    std::cout << nlohmann::ordered_json{{"settled", reaction.settled}, {"listeners", reaction.listeners}}.dump()
              << '\n';
    return;
  }
  std::cout << what << ": " << reaction.text() << '\n';
}

// Blocks SIGINT and SIGTERM and returns a descriptor that becomes readable when one comes.
int terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  // The signals have to be blocked first: an unblocked one would take its default action and end
  // the process instead of waiting to be read here. -1 asks for a new descriptor, and SFD_CLOEXEC
  // keeps it from programs this process may execute.
  return ::signalfd(-1, &set, SFD_CLOEXEC);
}

// Building the table runs no command and adds no option; main does that by calling each row's
// define. The order of the rows is also the order of the names in the message for an unknown
// command.
std::vector<Command> commands() {
  return {
      {"create", "Make a new device (in DIR, else --device or the default); --from DEVICE makes a copy of one", false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto directory = std::make_shared<std::string>();
         auto from = std::make_shared<std::string>();
         tool.completions.directory(command.add_option("dir", *directory, "Where: a new or empty directory"));
         tool.completions.directory(command.add_option(
             "--from", *from, "The device to copy: its state, event log and files, with an identifier of its own"));
         return [directory, from, &tool] {
           // An empty string stands for a word not given. DIR wins over the tool's option: `create
           // a --device b` makes the device in a.
           const auto where = directory->empty() ? tool.device : *directory;
           // What is printed is the path createDevice returns, not the word typed.
           std::cout << devicetool::createDevice(where, from->empty() ? std::nullopt : std::optional(*from)).string()
                     << '\n';
           return 0;
         };
       }},
      {"erase", "Make the device as new (refused while an app runs on it)", false,
       [](CLI::App&, Tool& tool) -> Action {
         return [&tool] {
           devicetool::eraseDevice(tool.device);
           return 0;
         };
       }},
      {"list", "Every device made on this machine, and those in the default state directory", false,
       [](CLI::App& command, Tool&) -> Action {
         auto json = std::make_shared<bool>(false);
         command.add_flag("--json", *json, "Print a JSON array");
         return [json] {
           using State = devicetool::DeviceListing::State;
           // Starts as an array, not as the default null, so that a machine without devices prints
           // [].
           nlohmann::ordered_json rows = nlohmann::ordered_json::array();
           for (const auto& listing : devicetool::listDevices()) {
             if (*json) {
               nlohmann::ordered_json row{{"device", listing.device.string()}, {"running", listing.running}};
               // An unknown pid, like the other optional fields below, leaves its key out. The id
               // differs: its key is there in every row, with null when the id is not known.
               if (listing.pid) row["pid"] = *listing.pid;
               row["id"] = listing.id ? nlohmann::ordered_json(*listing.id) : nlohmann::ordered_json();
               row["state"] = devicetool::stateName(listing.state);
               row["registered"] = listing.registered;
               if (listing.created) row["created"] = device::eventTime(device::fromMillis(*listing.created));
               if (listing.source) row["source"] = listing.source->string();
               if (listing.registeredAt) row["registeredAt"] = listing.registeredAt->string();
               if (listing.registeredId) row["registeredId"] = *listing.registeredId;
               if (!listing.error.empty()) row["error"] = listing.error;
               rows.push_back(std::move(row));
               // JSON rows are gathered and printed once after the loop, while text lines are
               // printed as they come, so the rest of the loop body is for text only.
               continue;
             }
             std::cout << listing.device.string() << "  "
                       << (listing.running
                               ? "app running" +
                                     (listing.pid ? " (pid " + std::to_string(*listing.pid) + ")" : std::string())
                               : std::string("no app running"));
             // The optional fields are read here without a test: moved and copy rely on
             // registeredAt being set, replaced on registeredId. A new state needs its own case,
             // as there is no default to print something for it.
             switch (listing.state) {
               case State::present: break;
               case State::moved: std::cout << "  moved here from " << listing.registeredAt->string(); break;
               case State::copy: std::cout << "  a copy of " << listing.registeredAt->string(); break;
               case State::replaced:
                 std::cout << "  replaced: not the device " << *listing.registeredId << " made here";
                 break;
               case State::unreadable: std::cout << "  unreadable: " << listing.error; break;
             }
             std::cout << '\n';
           }
           // A path may hold bytes that are not UTF-8, on which dump would throw by default. With
           // `replace` such bytes come out as the replacement character and the other devices are
           // still listed.
           if (*json) std::cout << rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
           return 0;
         };
       }},
      {"delete", "Delete the device (refused while an app runs on it)", false,
       [](CLI::App&, Tool& tool) -> Action {
         return [&tool] {
           devicetool::deleteDevice(tool.device);
           return 0;
         };
       }},
      {"status", "Show the device's Live Activities, notifications and settings", false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto json = std::make_shared<bool>(false), all = std::make_shared<bool>(false);
         command.add_flag("--json", *json, "Print one JSON object");
         command.add_flag("--all", *all, "Show ended Live Activities too");
         return [json, all, &tool] {
           if (*json)
             std::cout << devicetool::readStatus(tool.device, *all).dump(2) << '\n';
           else
             std::cout << devicetool::readStatusText(tool.device, *all);
           return 0;
         };
       }},
      {"set", "Change a device setting", false,
       [](CLI::App& command, Tool& tool) -> Action {
         // Exactly one setting per run: `set` alone, or with two settings, is a parse error and so
         // ends with the usage status.
         command.require_subcommand(1);
         // One string serves all the settings that take a single value; as only one setting can be
         // given, they cannot overwrite each other's word.
         auto text = std::make_shared<std::string>();
         auto kinds = std::make_shared<std::vector<std::string>>();
         // Which setting is meant is known only after parsing, yet define has to return its action
         // before that. So the action goes through this shared slot, which the callback of the
         // chosen setting fills.
         auto action = std::make_shared<Action>();
         // Each setting: its word, the value it takes and the call it makes.
         const auto setting = [&](const char* name, const char* help, const char* value, auto check,
                                  std::function<void()> apply) {
           auto* sub = command.add_subcommand(name, help);
           auto* option = sub->add_option("value", *text, value)->required();
           check(option);
           // The callback runs inside app.parse, so it only records the call. Made right there, a
           // failing call would throw past main's handlers for parse errors; made later as the
           // action, it is reported like any other command's failure.
           sub->callback([action, apply = std::move(apply)] {
             *action = [apply] {
               apply();
               return 0;
             };
           });
         };
         // For values that are not a fixed set of words: nothing is checked while parsing and
         // completion has nothing to offer.
         const auto none = [](CLI::Option*) {};
         setting(
             "live-activities", "Allow Live Activities or not", "on|off",
             [&tool](CLI::Option* option) {
               oneOf(tool, option, {"on", "off"});
             },
             [text, &tool] { devicetool::setLiveActivities(tool.device, *text == "on"); });
         setting(
             "notifications", "Allow notifications or not", "allow|deny",
             [&tool](CLI::Option* option) {
               oneOf(tool, option, {"allow", "deny"});
             },
             [text, &tool] { devicetool::setNotifications(tool.device, *text == "allow"); });
         setting("locale", "The device's locale, e.g. en_US, th_TH, ar_SA", "LOCALE", none,
                 [text, &tool] { devicetool::setLocale(tool.device, *text); });
         setting("time-zone", "The device's time zone, e.g. Europe/Berlin", "ZONE", none,
                 [text, &tool] { devicetool::setTimeZone(tool.device, *text); });
         // Added by hand because it takes a list where `setting` takes one required value. The
         // option is not required, so `set widgets` with no words passes an empty list and clears
         // the kinds.
         auto* widgets = command.add_subcommand("widgets", "The widget kinds on the home screen; none when empty");
         // The words are registered for completion only, without the membership check that oneOf
         // would add, so parsing accepts other kinds too.
         tool.completions.values(widgets->add_option("kinds", *kinds, "Workout, Nutrition, TodaysWorkoutWidget, ..."),
                                 {liftwright::widgetKinds.begin(), liftwright::widgetKinds.end()});
         widgets->callback([action, kinds, &tool] {
           *action = [kinds, &tool] {
             devicetool::setWidgets(tool.device, *kinds);
             return 0;
           };
         });
         // Looks into the slot when called, not now, while it is still empty. By then it is
         // filled, since parsing fails without a setting.
         return [action] { return (*action)(); };
       }},
      {"tap", "Use a control of the Live Activity: runs its intent in the running app", false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto action = std::make_shared<std::string>();
         std::string names;
         std::vector<std::string> words;
         // The table of actions feeds both the help text and the words offered, so a row added
         // there appears in both.
         for (const auto& row : liftwright::liveActivityActions) {
           names += std::string(row.name) + ", ";
           words.emplace_back(row.name);
         }
         // A second pass, so that the list holds all the action names before the intents' names.
         // The help text lists the action names and gives one intent's name as an example.
         for (const auto& row : liftwright::liveActivityActions) words.emplace_back(row.intentType);
         // tap checks the name itself, with its own words for a wrong one.
         tool.completions.values(
             command.add_option("action", *action, names + "or an intent's name (IncreaseRepsIntent)")->required(),
             std::move(words));
         auto options = std::make_shared<devicetool::TapOptions>();
         auto noWait = std::make_shared<bool>(false), json = std::make_shared<bool>(false);
         addTimeout(command, options->timeoutSeconds, "Seconds to wait for the script's reaction to settle");
         command.add_flag("--no-wait", *noWait,
                          "Return once the intent has run, not waiting for the script's reaction");
         command.add_flag("--json", *json, "Print the answer as JSON");
         command.add_flag("--launch", options->launch,
                          "With no app running, launch the installed app and wait for its script first");
         return [action, options, noWait, json, &tool] {
           // The flag says the opposite of the field, and its value is known only after parsing,
           // so it is turned over here. The launch flag has the same sense as its field and is
           // written there directly.
           options->settle = !*noWait;
           printReaction(*action, devicetool::tap(tool.device, *action, *options), *json);
           return 0;
         };
       }},
      {"install", "Make an app (with a script of its own) the device's app, which open, launch and the page start",
       false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto request = std::make_shared<devicetool::InstallRequest>();
         auto app = std::make_shared<std::string>(), bundle = std::make_shared<std::string>();
         auto scriptTimeout = std::make_shared<std::string>();
         auto keepGoing = std::make_shared<bool>(false);
         command.add_option("app", *app,
                            "The app's executable, .../Liftwright.app/Liftwright (default: the one installed, else the "
                            "one built beside this tool)");
         command.add_option("--bundle", *bundle, "The script it runs in place of its own main.jsbundle");
         command.add_option("--script-timeout", *scriptTimeout, "The app's --script-timeout (90, 90s, 1m30s; 0: none)");
         command.add_flag("--keep-going", *keepGoing, "The app's --keep-going");
         return [request, app, bundle, scriptTimeout, keepGoing, &tool] {
           // Only words that were given are copied, so whatever is left out keeps the state
           // InstallRequest starts with, and installApp can tell the two apart.
           if (!app->empty()) request->app = *app;
           if (!bundle->empty()) request->bundle = *bundle;
           std::error_code unknown;
           // Two steps up from the executable, then into the bundle: a tool running as
           // /b/tool/liftwright-device gives /b/Liftwright.app/Liftwright. The link is the running
           // file itself, so it does not matter how the tool was called.
           request->fallback = std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path().parent_path() /
                               "Liftwright.app" / "Liftwright";
           // Passed on as typed, without lengthOfTime, as two separate words: --script-timeout and
           // 1m30s. Because the option is kept as text, a given 0 is not empty and still reaches
           // the app, where a number could not tell it from an option left out.
           if (!scriptTimeout->empty())
             request->flags.insert(request->flags.end(), {"--script-timeout", *scriptTimeout});
           if (*keepGoing) request->flags.emplace_back("--keep-going");
           const auto installed = devicetool::installApp(tool.device, *request);
           std::cout << "installed " << installed.executable.string()
                     << (installed.bundle ? " with the script " + installed.bundle->string() : std::string()) << '\n';
           return 0;
         };
       }},
      {"launch", "Start the installed app in the background (its output goes to app.out and app.err in the device)",
       false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto options = std::make_shared<devicetool::LaunchOptions>();
         // Written straight into the options that launchInstalledApp gets, as is the time-out, so
         // nothing has to be copied over in the action.
         command.add_flag("--wait", options->wait, "Return once its script has started (or failed to)");
         addTimeout(command, options->timeoutSeconds, "Seconds --wait waits at most");
         return [options, &tool] {
           std::cout << "Liftwright: " << devicetool::launchInstalledApp(tool.device, *options) << '\n';
           return 0;
         };
       }},
      {"terminate", "Stop the running app (SIGTERM) and wait until it has ended", false,
       [](CLI::App& command, Tool& tool) -> Action {
         // Set before addTimeout, which shows the value as the default in the help.
         auto timeout = std::make_shared<double>(bounds::defaultTimeout);
         addTimeout(command, *timeout, "Seconds to wait for it to end");
         return [timeout, &tool] {
           const auto ended = devicetool::terminateApp(tool.device, *timeout);
           // The exit status is optional. With it the line reads "ended with status 0 (reason)",
           // without it just "ended (reason)".
           std::cout << "Liftwright: " << ended.pid << " ended"
                     << (ended.status ? " with status " + std::to_string(*ended.status) + " (" + ended.reason + ")"
                                      : " (" + ended.reason + ")")
                     << '\n';
           return 0;
         };
       }},
      {"open",
       "Open a URL the app declares: hands it to the running app, or launches the app with it (waiting until it is "
       "idle or the time-out)",
       false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto url = std::make_shared<std::string>();
         auto timeout = std::make_shared<double>(bounds::defaultTimeout);
         command.add_option("url", *url, "e.g. trainova://action/openWithLiveActivity")->required();
         addTimeout(command, *timeout,
                    "Seconds to wait for the script's reaction to settle, or for a launched app to be idle (it then "
                    "keeps running)");
         auto noWait = std::make_shared<bool>(false), json = std::make_shared<bool>(false);
         command.add_flag("--no-wait", *noWait,
                          "Return once the running app has taken the URL, not waiting for the "
                          "script's reaction");
         command.add_flag("--json", *json, "Print the running app's answer as JSON");
         return [url, timeout, noWait, json, &tool] {
           const auto result = devicetool::openURL(
               tool.device, *url,
               {.timeoutSeconds = *timeout, .settle = !*noWait, .out = &std::cout, .err = &std::cerr});
           using Outcome = devicetool::OpenResult::Outcome;
           // Only a running app that took the URL has a reaction to print, so --json has no effect
           // on the other outcomes.
           if (result.outcome == Outcome::opened) printReaction(*url, result.reaction, *json);
           // The app ran and ended within this call, so its exit status becomes the tool's own.
           if (result.outcome == Outcome::exited) return result.status;
           // Not a failure: the note goes to the error stream, so that standard output stays free
           // of it, and the status is 0.
           if (result.outcome == Outcome::running) {
             const auto directory = std::filesystem::path(tool.device);
             std::cerr << "liftwright-device: the app has not finished; it keeps running in the background (pid "
                       << result.pid << "), its output goes to " << (directory / "app.out").string() << " and "
                       << (directory / "app.err").string() << '\n';
           }
           return 0;
         };
       }},
      {"render", "Draw the running Live Activity: lock screen and Dynamic Island", true,
       [](CLI::App& command, Tool& tool) -> Action {
         auto request = std::make_shared<devicetool::drawing::RenderRequest>();
         // An option that is not given leaves its variable alone, and the format would otherwise
         // be empty. The directory and the moment stay empty on purpose, as that is how the
         // request says "default".
         request->format = "png";
         tool.completions.directory(
             command.add_option("--out", request->outDir,
                                "Directory for the files (default: $XDG_CACHE_HOME/liftwright/render, else "
                                "~/.cache/liftwright/render; JSON is printed)"));
         command.add_option("--at", request->at,
                            "The moment shown, by the device's clock: +30s, +1m30s or an ISO 8601 time "
                            "(default: the device's now)");
         // These are the words drawing::render compares with. It takes anything but svg and json
         // as png, so a wrong word has to be refused here.
         oneOf(tool, command.add_option("--format", request->format, "png, svg or json"), {"png", "svg", "json"});
         command.add_option("--scale", request->scale, "Pixels per point")->capture_default_str();
         // Reached only in the drawing build, since main calls prepare first and the other build
         // does not return from it.
         return [request, &tool] { return devicetool::drawing::render(tool.device, *request); };
       }},
      {"wait",
       "Wait until an app runs on the device and its script has started, or with --for until an event comes (printed "
       "as JSON)",
       false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto wait = std::make_shared<devicetool::EventWait>();
         // Kept apart from the wait itself, because 0 is also an id someone may type: `--since 0`
         // and no --since at all would look the same in this number.
         auto since = std::make_shared<std::int64_t>(0);
         addTimeout(command, wait->timeoutSeconds, "Seconds to wait at most");
         auto* kind = command.add_option("--for", wait->kind, "The kind of event to wait for, e.g. activity.updated");
         // needs(kind) makes --where without --for a usage error. Otherwise the condition would be
         // dropped silently, because the wait for an app takes no conditions.
         command
             .add_option("--where", wait->where,
                         "KEY=VALUE: a field the event must have, e.g. contentState.currentReps=11")
             ->needs(kind);
         auto* sinceOption =
             command
                 .add_option("--since", *since, "Events after this id (default: those that come after the wait begins)")
                 ->needs(kind);
         // sinceOption is a plain pointer to an object the command owns. The command belongs to
         // main's app, which is still there when the action runs.
         return [wait, since, sinceOption, &tool] {
           // Without --for this is the wait for an app, which prints nothing and tells its success
           // by the exit status.
           if (wait->kind.empty()) {
             devicetool::waitForApp(tool.device, wait->timeoutSeconds);
             return 0;
           }
           // Asks whether the option was typed, not what it holds, so `--since 0` is passed on as
           // 0 and a missing one leaves the field as EventWait sets it.
           if (sinceOption->count() > 0) wait->since = *since;
           // Indent -1 keeps the event on one line. Bytes that are not UTF-8 are replaced, where
           // the default would throw and lose an event that did come.
           std::cout << devicetool::waitForEvent(tool.device, *wait)
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                     << '\n';
           return 0;
         };
       }},
      {"events", "Every change of the device, oldest first", false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto options = std::make_shared<devicetool::EventsOptions>();
         command.add_flag("--json", options->json, "One JSON object a line");
         command.add_flag("--follow", options->follow, "Go on printing new events as they come, until interrupted");
         command.add_option("--since", options->since, "Only the events after this id")->check(CLI::NonNegativeNumber);
         // Without --follow the signals are not blocked and stopFd keeps its initial value, so an
         // interrupt ends a plain listing in the usual way.
         return [options, &tool] {
           // A follower ends on SIGINT or SIGTERM, which it waits for beside the device.
           if (options->follow) options->stopFd = terminationSignals();
           // A reader that closed its end: writes fail with EPIPE instead of ending the process.
           ::signal(SIGPIPE, SIG_IGN);
           devicetool::printEvents(tool.device, *options, std::cout);
           return 0;
         };
       }},
      {"clock", "Show the device's time; `clock advance SECONDS` moves it forward", false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto seconds = std::make_shared<double>(0);
         // No subcommand is required here, unlike in `set`: `clock` alone is complete and only
         // reads the time.
         auto* advance = command.add_subcommand("advance", "Move the device's time forward: what comes due, happens");
         // Required within `advance` only. 1.5h reaches the number as 5400.
         advance->add_option("seconds", *seconds, "How long: 90, 90s, 1m30s, 1.5h")
             ->required()
             ->transform(lengthOfTime());
         // `advance` is the subcommand's object, owned by the app like the command itself. Whether
         // it was parsed chooses between moving the clock and reading it; `seconds` stays 0 and
         // unused for a plain `clock`.
         return [advance, seconds, &tool] {
           const auto reading =
               advance->parsed() ? devicetool::advanceClock(tool.device, *seconds) : devicetool::readClock(tool.device);
           std::cout << reading.text() << '\n';
           return 0;
         };
       }},
      {"serve", "Show the device live in a browser: a page on 127.0.0.1 that also drives it (until interrupted)", true,
       [](CLI::App& command, Tool& tool) -> Action {
         auto port = std::make_shared<int>(8431);
         // The range is that of a 16-bit TCP port, with 0 kept in because it asks for a free one.
         command.add_option("--port", *port, "The port; 0 picks a free one")
             ->capture_default_str()
             ->check(CLI::Range(0, 65535));
         return [port, &tool] {
           const int signals = terminationSignals();  // before any thread starts: all leave them to it
           return devicetool::drawing::serve(tool.device, *port, signals);
         };
       }},
      {"completion", "Print a completion script for bash or zsh: source <(liftwright-device completion bash)", false,
       [](CLI::App& command, Tool& tool) -> Action {
         auto shell = std::make_shared<std::string>();
         // The accepted and offered shells both come from the list that script() declares, so a
         // shell added there is taken here without a change.
         oneOf(tool, command.add_option("shell", *shell, "bash or zsh")->required(),
               std::vector<std::string>(std::begin(devicetool::completion::shells),
                                        std::end(devicetool::completion::shells)));
         // The whole command line, every row's words added, once it is parsed.
         return [shell, &tool, &program = *command.get_parent()] {
           // A word the script cannot carry makes script() throw before anything is printed. main
           // reports it as a failed command with status 1.
           std::cout << devicetool::completion::script(*shell, program, tool.completions);
           return 0;
         };
       }},
  };
}

// The command the user meant: the first word that is not an option or its value.
std::optional<std::string> commandWord(int argc, char** argv) {
  // Starts at 1 to pass over the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Among the tool's own options, this is the one with a value. Skipping both words keeps the
    // value from being taken for a command: `--device d status` gives status. Written as
    // `--device=d` it is a single word, which the test for a leading dash skips.
    if (arg == "--device") {
      ++i;
      continue;
    }
    if (arg.starts_with("-")) continue;
    return std::string(arg);
  }
  // No command was typed. That is not judged here: the parser answers --help or --version, or
  // complains that a command is missing.
  return std::nullopt;
}

}  // namespace

// Each command's failures are caught below; what else can throw is CLI11 refusing a wrong command
// table while it is built, or memory running out: faults that should end in std::terminate.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): see above
  CLI::App app{"Inspect and drive the simulated Liftwright device"};
  app.set_version_flag("--version", "liftwright-device " LIFTWRIGHT_VERSION);
  // Exactly one command, which the loop at the end relies on when it returns from the first parsed
  // one.
  app.require_subcommand(1);
  // Options of the tool are taken after the command as well: `status --device X`.
  app.fallthrough();
  // Declared ahead of `defined`, whose actions hold references to it, so it outlives them.
  Tool tool;
  tool.completions.directory(app.add_option("--device", tool.device, "The device directory")->capture_default_str());

  const auto table = commands();
  // Filled in the order of the table, so that defined[i] belongs to table[i]; the loop at the end
  // depends on this.
  std::vector<std::pair<CLI::App*, Action>> defined;
  std::string names;
  std::vector<std::string_view> words;
  // Every command is defined, not only the one typed, so that help, completion and the flag
  // suggestions know them all. Only one of the actions is called.
  for (const auto& command : table) {
    auto* sub = app.add_subcommand(command.name, command.help);
    defined.emplace_back(sub, command.define(*sub, tool));
    // Joined as "create, erase, list" and so on, with no comma before the first.
    names += (names.empty() ? "" : ", ") + std::string(command.name);
    // Views of the rows' string literals, which need no copy.
    words.emplace_back(command.name);
  }
  const auto known = [&](const std::string& word) {
    return std::any_of(table.begin(), table.end(), [&](const Command& command) { return word == command.name; });
  };
  // Tested before parsing, so that a mistyped command gets this message with a suggestion and the
  // list of commands instead of the parser's own error. As a result a wrong word is refused even
  // with --help beside it.
  if (auto word = commandWord(argc, argv); word && !known(*word)) {
    std::cerr << "liftwright-device: unknown command '" << *word << "'" << os::didYouMean(*word, words)
              << " (commands: " << names << "; see --help)\n";
    return usageStatus;
  }
  try {
    // CLI11 signals help and version by exceptions that derive from ParseError. Their handlers
    // therefore come first: under the general one, `--help` would be reported as a mistake.
    // app.exit prints the text asked for and gives the status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::vector<std::string> flagNames;
    // The filter that accepts everything is needed: without one, get_subcommands returns just the
    // commands parsed so far, which after an error may be none. Only direct commands are listed,
    // not the subcommands within them.
    auto commands = app.get_subcommands([](CLI::App*) { return true; });
    // The app itself is added for the tool's own flags, --device and --version.
    commands.push_back(&app);
    for (const auto* command : commands)
      for (const auto* option : command->get_options())
        for (const auto& longName : option->get_lnames()) flagNames.push_back("--" + longName);
    // The typed words, without the program's name, are compared with the long names gathered above
    // to find the flag that was probably meant.
    std::cerr << "liftwright-device: " << error.what() << os::didYouMeanFlag({argv + 1, argv + argc}, flagNames)
              << " (see --help)\n";
    return usageStatus;
  }

  for (std::size_t i = 0; i < table.size(); ++i) {
    auto& [command, action] = defined[i];
    if (!command->parsed()) continue;
    // Done before the action, so that the other build starts the drawing program from a process
    // still untouched. A signal mask, for one, survives the exec, and serve's action blocks
    // signals.
    if (table[i].draws) devicetool::drawing::prepare(argv);
    try {
      // Usually 0. `open` may return the app's status and `render` its own.
      return action();
    } catch (const Refusal& refusal) {
      // A refusal brings its own exit status. Handlers are tried in order, so this one stands
      // before the general one, which gives 1 for whatever else went wrong.
      std::cerr << "liftwright-device: " << refusal.what() << '\n';
      return refusal.exitStatus();
    } catch (const std::exception& error) {
      std::cerr << "liftwright-device: " << error.what() << '\n';
      return 1;
    }
  }
  // Satisfies the compiler rather than a case: parsing has already failed if no command was given.
  return usageStatus;
}
