// The script host beside its floor, a new process per sample: the app, a bare JavaScriptCore host
// (the same engine, nothing else linked) and node run the same scripts, in alternating rounds.
// - first call: exec → the script's first native call (a console line on standard error), with a
//   1 MB script whose first statement makes it, so the whole script is read and parsed first;
// - until idle: exec → exit, with a script that only registers its root component
//   (`Liftwright --until-idle`), and the peak resident memory;
// - awaited calls: 100 000 `await NativeModules.Linking.getInitialURL()` in a row, timed by the
//   script; both answer on the JS thread (Linking runs there), so what differs is the host's call
//   path: argument checks, the promise, its settlement on a later turn. The cost of a hop to a
//   module's own queue and back is scripthost_bench's BM_AwaitedCalls.
//   Not node: it has no native module to call.
//
//   host_peers APP BARE_HOST [ROUNDS]       (node is used when it is on PATH)

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double firstLineMs = -1;  // exec → the first line holding "first" on standard error
  double exitMs = 0;        // exec → exit
  double maxRssMB = 0;
  int status = 0;
  std::string errors;
};

// Runs `argv` with standard error on a pipe; standard output is discarded.
Sample run(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Sample sample;
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    sample.errors.append(buffer, static_cast<std::size_t>(n));
    if (sample.firstLineMs < 0 && sample.errors.find("first") != std::string::npos)
      sample.firstLineMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  close(pipeFds[0]);
  rusage usage{};
  wait4(pid, &sample.status, 0, &usage);
  sample.exitMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  sample.maxRssMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return sample;
}

std::string bigScript() {
  std::ostringstream script;
  script << "console.error('first');\n";
  for (int i = 0; script.tellp() < 1'000'000; ++i)
    script << "function f" << i << "(a, b) { const c = a * " << i << " + b; return c > " << i << " ? c - " << i
           << " : [c, '" << i << "'].join('-'); }\n";
  script << "if (typeof AppRegistry !== 'undefined')\n"
            "  AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());\n";
  return script.str();
}

constexpr int kAwaitedCalls = 100000;

std::string awaitedScript() {
  return "(async () => {\n"
         "  const start = Date.now();\n"
         "  let nulls = 0;\n"
         "  for (let i = 0; i < " +
         std::to_string(kAwaitedCalls) +
         "; ++i)\n"
         "    if ((await NativeModules.Linking.getInitialURL()) === null) ++nulls;\n"
         "  console.error('awaited ' + nulls + ' in ' + (Date.now() - start) + ' ms');\n"
         "})();\n"
         "AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());\n";
}

// The script's own figure, once it has seen every call come back with null.
std::optional<double> awaitedMs(const std::string& errors) {
  const std::string expected = "awaited " + std::to_string(kAwaitedCalls) + " in ";
  const auto at = errors.find(expected);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(errors.c_str() + at + expected.size(), nullptr);
}

const char* const trivialScript =
    "if (typeof AppRegistry !== 'undefined')\n"
    "  AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());\n";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::optional<std::string> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_peers APP BARE_HOST [ROUNDS]\n");
    return 2;
  }
  const fs::path app = fs::absolute(argv[1]);
  const std::string bareHost = fs::absolute(argv[2]).string();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
  const auto node = onPath("node");

  // The app runs from a copy of its bundle with the script replaced, on a fresh device.
  const fs::path work = fs::temp_directory_path() / ("startup_peers." + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path bundle = work / "Liftwright.app";
  fs::copy(app.parent_path(), bundle, fs::copy_options::recursive);
  const fs::path big = work / "big.js", trivial = work / "trivial.js", awaited = work / "awaited.js";
  std::ofstream(big) << bigScript();
  std::ofstream(trivial) << trivialScript;
  std::ofstream(awaited) << awaitedScript();

  struct Contender {
    std::string name;
    std::function<std::vector<std::string>(const fs::path&)> command;
    bool callsNative = true;
  };
  std::vector<Contender> contenders = {
      {"Liftwright",
       [&](const fs::path& script) {
         fs::copy_file(script, bundle / "main.jsbundle", fs::copy_options::overwrite_existing);
         return std::vector<std::string>{(bundle / "Liftwright").string(), "--device", (work / "device").string(),
                                         "--until-idle"};
       }},
      {"bare JSC host",
       [&](const fs::path& script) {
         return std::vector<std::string>{bareHost, script.string()};
       }},
  };
  if (node)
    contenders.push_back({"node",
                          [&](const fs::path& script) {
                            return std::vector<std::string>{*node, script.string()};
                          },
                          false});

  std::map<std::string, std::vector<double>> first, idle, rss, calls;
  bool failed = false;
  for (int round = 0; round < rounds + 1; ++round) {  // round 0 warms the page cache, not counted
    for (const auto& contender : contenders) {
      const Sample a = run(contender.command(big));
      const Sample b = run(contender.command(trivial));
      // Every output checked: the first line came, and both runs exited cleanly.
      for (const Sample* s : {&a, &b})
        if (!WIFEXITED(s->status) || WEXITSTATUS(s->status) != 0) {
          std::fprintf(stderr, "%s failed (status %d): %s\n", contender.name.c_str(), s->status, s->errors.c_str());
          failed = true;
        }
      if (a.firstLineMs < 0) {
        std::fprintf(stderr, "%s never made its first call: %s\n", contender.name.c_str(), a.errors.c_str());
        failed = true;
      }
      std::optional<double> callsMs;
      if (contender.callsNative) {
        const Sample c = run(contender.command(awaited));
        callsMs = awaitedMs(c.errors);
        if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0 || !callsMs) {
          std::fprintf(stderr, "%s did not finish its awaited calls (status %d): %s\n", contender.name.c_str(),
                       c.status, c.errors.c_str());
          failed = true;
        }
      }
      if (failed) break;
      if (round == 0) continue;
      if (callsMs) calls[contender.name].push_back(*callsMs);
      first[contender.name].push_back(a.firstLineMs);
      idle[contender.name].push_back(b.exitMs);
      rss[contender.name].push_back(b.maxRssMB);
    }
    if (failed) break;
  }
  fs::remove_all(work);
  if (failed) return 1;

  std::printf("%d rounds, medians; a new process per sample\n", rounds);
  std::printf("%-16s %22s %20s %14s %22s\n", "", "exec→first call (1 MB)", "exec→exit (idle)", "peak RSS MB",
              "100k awaited calls");
  for (const auto& contender : contenders) {
    std::printf("%-16s %19.1f ms %17.1f ms %14.1f", contender.name.c_str(), median(first[contender.name]),
                median(idle[contender.name]), median(rss[contender.name]));
    if (contender.callsNative)
      std::printf(" %19.1f ms\n", median(calls[contender.name]));
    else
      std::printf(" %22s\n", "—");
  }
  const double bareFirst = median(first["bare JSC host"]), bareIdle = median(idle["bare JSC host"]);
  std::printf("%-16s %20.2f× %18.2f× %14s %21.2f×\n", "ours / bare", median(first["Liftwright"]) / bareFirst,
              median(idle["Liftwright"]) / bareIdle, "", median(calls["Liftwright"]) / median(calls["bare JSC host"]));
  std::printf("goals: first call ≤ 1.15×, idle exit ≤ 1.3×, 100k awaited calls < 500 ms\n");
  return 0;
}
