#include "platform/services/CrashReporter.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/os/Logger.h"
#include "simulator/device/Device.h"

namespace services {
namespace {

constexpr os::Logger crashLog("crash");

struct FatalSignal {
  int number;
  const char* name;
};

constexpr std::array<FatalSignal, 5> fatalSignals{{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGABRT, "SIGABRT"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

// Everything the handler reads is made before it can run: it may only call async-signal-safe
// functions, so no allocation and no locks.
char reportsPath[4096];
std::array<struct sigaction, fatalSignals.size()> previousActions;
std::atomic<bool> handling{false};

std::mutex startMutex;
std::optional<std::filesystem::path> startedIn;

// A small text buffer that fills without allocating; what does not fit is cut.
class Line {
 public:
  Line& add(const char* text) {
    while (*text && size_ + 1 < sizeof(buffer_)) buffer_[size_++] = *text++;
    buffer_[size_] = '\0';
    return *this;
  }
  Line& add(std::uintmax_t number, unsigned base = 10, int minimumDigits = 1) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[number % base];
      number /= base;
    } while ((number || count < minimumDigits) && count < static_cast<int>(sizeof(digits)));
    char reversed[33];
    for (int i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
    reversed[count] = '\0';
    return add(reversed);
  }
  const char* text() const { return buffer_; }
  std::size_t size() const { return size_; }

 private:
  char buffer_[512] = {};
  std::size_t size_ = 0;
};

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void writeReport(std::size_t index, const siginfo_t* info) {
  const int savedErrno = errno;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto pid = static_cast<std::uintmax_t>(getpid());
  const FatalSignal& fatal = fatalSignals[index];

  Line path;
  path.add(reportsPath).add("/crash-").add(static_cast<std::uintmax_t>(now.tv_sec)).add("-").add(pid).add(".txt");
  Line report;
  report.add("Liftwright crash report\nsignal: ")
      .add(fatal.name)
      .add(" (")
      .add(static_cast<std::uintmax_t>(fatal.number))
      .add(")\n");
  if (info && fatal.number != SIGABRT)
    report.add("address: 0x").add(reinterpret_cast<std::uintptr_t>(info->si_addr), 16, 2 * sizeof(void*)).add("\n");
  report.add("pid: ")
      .add(pid)
      .add("\ntime: ")
      .add(static_cast<std::uintmax_t>(now.tv_sec))
      .add(" (seconds since 1970, UTC)\n");

  const int fd = ::open(path.text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    writeAll(fd, report.text(), report.size());
    ::close(fd);
    Line notice;
    notice.add("[crash] ").add(fatal.name).add(": report written to ").add(path.text()).add("\n");
    writeAll(STDERR_FILENO, notice.text(), notice.size());
  }
  errno = savedErrno;
}

void dieByDefault(int number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  // Delivered once this handler returns: at once for a raised signal; a fault also recurs when
  // its instruction runs again.
  raise(number);
}

void onFatalSignal(int number, siginfo_t* info, void* context) {
  std::size_t index = 0;
  while (index < fatalSignals.size() && fatalSignals[index].number != number) ++index;
  if (index == fatalSignals.size() || handling.exchange(true)) return dieByDefault(number);

  writeReport(index, info);

  const struct sigaction& previous = previousActions[index];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction)
    previous.sa_sigaction(number, info, context);
  else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
    previous.sa_handler(number);
  else
    return dieByDefault(number);
  // A handler that returns from a fault it did not mend meets it again when the instruction
  // reruns; a signal that was sent (raise, kill) does not come back, so it is made fatal here.
  if (!info || info->si_code <= 0) dieByDefault(number);
}

// A crash from a stack overflow needs a stack of its own to run the handler on.
void ensureAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  static char* memory = new char[1 << 16];
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = 1 << 16;
  sigaltstack(&stack, nullptr);
}

}  // namespace

bool CrashReporter::start() {
  std::lock_guard lock(startMutex);
  if (startedIn) return true;

  std::filesystem::path directory;
  try {
    directory = device::Device::current()->directory() / "CrashReports";
    std::filesystem::create_directories(directory);
  } catch (const std::exception& error) {
    crashLog.warning(std::string("The crash reporter is off: ") + error.what());
    return false;
  }
  const std::string path = directory.string();
  if (path.size() + 64 >= sizeof(reportsPath)) {
    crashLog.warning("The crash reporter is off: the device directory's path is too long");
    return false;
  }
  std::memcpy(reportsPath, path.c_str(), path.size() + 1);

  ensureAlternateStack();
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(fatalSignals[i].number, &action, &previousActions[i]);
  }
  startedIn = directory;
  return true;
}

bool CrashReporter::isStarted() {
  std::lock_guard lock(startMutex);
  return startedIn.has_value();
}

std::optional<std::filesystem::path> CrashReporter::reportsDirectory() {
  std::lock_guard lock(startMutex);
  return startedIn;
}

}  // namespace services
