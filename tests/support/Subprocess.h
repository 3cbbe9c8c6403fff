#pragma once
// Runs a program with pipes on its standard output and error, for tests of whole processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class Subprocess {
 public:
  // Starts `program` with `arguments`, the test's environment plus `environment`.
  Subprocess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : environment) merged[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : merged) envText.push_back(std::string(k).append("=").append(v));
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (failed) throw std::runtime_error("cannot start " + program.string());
  }

  ~Subprocess() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads until standard output holds `text` or the program closes it; true if it came.
  bool waitForOutput(const std::string& text) {
    while (stdout_.find(text) == std::string::npos)
      if (!pump(true)) return stdout_.find(text) != std::string::npos;
    return true;
  }

  // As above, giving up after `bound`; true if the text came.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (stdout_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(true, static_cast<int>(left.count())))
        return stdout_.find(text) != std::string::npos;
    }
    return true;
  }

  // Reads both streams to their end and waits for the program; returns the wait status.
  int wait() {
    while (pump(false)) {
    }
    if (!exited_) {
      waitpid(pid_, &status_, 0);
      exited_ = true;
    }
    return status_;
  }

  // Reads standard error until it holds `text`; false if the program closed it first.
  bool waitForError(const std::string& text) {
    while (stderr_.find(text) == std::string::npos)
      if (!pump(false)) return false;
    return true;
  }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  // Reads what is there (blocking until something is); false once both streams have ended, or
  // standard output has when `outputOnly`.
  bool pump(bool outputOnly, int timeoutMs = -1) {
    pollfd fds[2] = {{outOpen_ ? out_ : -1, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
    if (!outOpen_ && (outputOnly || !errOpen_)) return false;
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0)
        (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<std::size_t>(n));
      else
        (i == 0 ? outOpen_ : errOpen_) = false;
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool outOpen_ = true, errOpen_ = true;
  bool exited_ = false;
  int status_ = 0;
  std::string stdout_, stderr_;
};

}  // namespace testsupport
