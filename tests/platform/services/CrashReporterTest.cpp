#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/services/CrashReporter.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/Sanitizers.h"

namespace {

class CrashReporterTest : public testsupport::DeviceTest {};

// A write to a page that may not be written: a real fault, which no sanitizer sees coming.
void writeToProtectedPage() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// Stands for a handler installed before the reporter (the script engine's, in a test process):
// it takes no signal as its own, so it restores the default action and returns.
void passOn(int number, siginfo_t*, void*) { signal(number, SIG_DFL); }

TEST_F(CrashReporterTest, AProcessDyingOnAFatalSignalLeavesAReportAndStillDiesOfIt) {
  struct Case {
    int signal;
    std::string name;
    std::function<void()> crash;
  };
  const std::vector<Case> cases{
      {SIGSEGV, "SIGSEGV", writeToProtectedPage},   {SIGABRT, "SIGABRT", [] { std::abort(); }},
      {SIGILL, "SIGILL", [] { __builtin_trap(); }}, {SIGFPE, "SIGFPE", [] { raise(SIGFPE); }},
      {SIGBUS, "SIGBUS", [] { raise(SIGBUS); }},
  };
  const auto reports = device_->directory() / "CrashReports";
  for (bool handlerBefore : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (handlerBefore ? " after another handler" : " alone"));
      std::filesystem::remove_all(reports);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (handlerBefore) {
          struct sigaction other {};
          other.sa_sigaction = passOn;
          other.sa_flags = SA_SIGINFO;
          sigaction(c.signal, &other, nullptr);
        }
        if (!services::CrashReporter::start()) _exit(3);
        c.crash();
        _exit(4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);

      if (testsupport::underAddressSanitizer)
        // AddressSanitizer's own handlers come after ours for some signals and end with exit(1).
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                    (!handlerBefore && WIFEXITED(status) && WEXITSTATUS(status) == 1))
            << status;
      else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;

      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(reports))
        for (const auto& entry : std::filesystem::directory_iterator(reports)) files.push_back(entry.path());
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(files[0].filename().string().starts_with("crash-")) << files[0];
      std::ostringstream text;
      text << std::ifstream(files[0]).rdbuf();
      EXPECT_NE(text.str().find("signal: " + c.name + " (" + std::to_string(c.signal) + ")"), std::string::npos)
          << text.str();
      EXPECT_NE(text.str().find("pid: " + std::to_string(child) + "\n"), std::string::npos) << text.str();
    }
  }
}

}  // namespace
