/*
 * Opens a simulated device kept in a directory: one database shared by the stores for settings,
 * activities, notifications and widgets, with app groups and caches in folders beside it.
 * DeviceLock guards the same directory through a lock file, so that one app at a time can claim
 * it. The process reaches its device through current(), which throws until setCurrent has supplied
 * one.
 */
#include "platform/device/Device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace device {
namespace {

// Each entry takes the state from one version to the next; never edit a released one.
const std::vector<std::string_view> deviceMigrations = {R"sql(
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE activities(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  attributes TEXT NOT NULL,
  content TEXT NOT NULL,
  stale_date INTEGER,
  relevance REAL NOT NULL DEFAULT 0,
  state TEXT NOT NULL CHECK (state IN ('active', 'ended')),
  requested_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  ended_at INTEGER,
  dismissed_at INTEGER);
CREATE TABLE notifications(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  sound TEXT NOT NULL,
  fire_date INTEGER NOT NULL,
  delivered_date INTEGER);
CREATE UNIQUE INDEX pending_notification ON notifications(identifier) WHERE delivered_date IS NULL;
)sql",
                                                  R"sql(
CREATE TABLE widget_reloads(kind TEXT PRIMARY KEY, count INTEGER NOT NULL, last INTEGER NOT NULL);
)sql"};

// Returns the path so that a constructor can prepare the directory in the same expression that
// uses it, before any file is opened inside.
std::filesystem::path prepareDirectory(std::filesystem::path directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory))
    throw DeviceError("device " + directory.string() + ": cannot use it as the device directory" +
                      (error ? ": " + error.message() : ": not a directory"));
  return directory;
}

std::filesystem::path lockFile(const std::filesystem::path& directory) { return directory / "app.lock"; }

// The whole file, exclusively. Open-file-description locks: two opens conflict even in one process,
// and closing another descriptor of the file releases nothing.
struct flock wholeFile(short type) {
  // The empty braces zero the other fields. A start and length of 0 cover the file to its end
  // however it grows, and open-file-description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Reads the process id from the start of the lock file: "4711\n" gives 4711, as parsing stops at
// the line break. An empty or unreadable text gives 0, which stands for an unknown holder.
pid_t holderIn(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  pid_t pid = 0;
  if (n > 0) std::from_chars(text, text + n, pid);
  return pid > 0 ? pid : 0;
}

// Guards currentDevice. current() returns a shared pointer, so a caller's device stays alive even
// if setCurrent replaces it meanwhile.
std::mutex currentMutex;
std::shared_ptr<Device> currentDevice;

}  // namespace

// directory_ has to be initialised before database_, which takes its path from it, and database_
// before the stores that are handed it. The order of the members in the class decides this, not
// the order of this list.
Device::Device(std::filesystem::path directory)
    : directory_(prepareDirectory(std::move(directory))),
      database_(directory_ / "device.sqlite", deviceMigrations),
      settings_(database_),
      activities_(database_),
      notifications_(database_),
      widgets_(database_) {}

DeviceLock::DeviceLock(const std::filesystem::path& directory) {
  const auto file = lockFile(prepareDirectory(directory));
  // A write lock needs a descriptor open for writing. O_CLOEXEC keeps programs started by the app
  // from inheriting the descriptor and the lock with it. The file is not truncated here, since it
  // may still hold the id of the app that has the lock.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw DeviceError("device " + directory.string() + ": cannot make " + file.string() + ": " + std::strerror(errno));
  auto lock = wholeFile(F_WRLCK);
  // F_OFD_SETLK does not wait: if another descriptor holds the lock, it fails at once with EAGAIN
  // or EACCES.
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    // errno is saved before the calls below can overwrite it. The descriptor is closed by hand
    // because the destructor does not run when a constructor throws.
    const int error = errno;
    const pid_t pid = holderIn(fd_);
    ::close(fd_);
    if (error != EAGAIN && error != EACCES)
      throw DeviceError("device " + directory.string() + ": cannot lock " + file.string() + ": " +
                        std::strerror(error));
    throw DeviceInUse("another app is running on the device " + directory.string() +
                      (pid ? " (pid " + std::to_string(pid) + ")" : std::string()));
  }
  // For the messages of others; the lock holds without it (a full disk).
  const auto text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) == 0) static_cast<void>(::pwrite(fd_, text.data(), text.size(), 0));
}

// Closing the descriptor gives up the lock. The file stays behind with the old process id, so its
// text alone does not prove that an app is running.
DeviceLock::~DeviceLock() { ::close(fd_); }

std::optional<pid_t> DeviceLock::holder(const std::filesystem::path& directory) {
  const int fd = ::open(lockFile(directory).c_str(), O_RDONLY | O_CLOEXEC);
  // Unlike the constructor, this creates nothing; a lock file that is missing or cannot be opened
  // counts as no holder.
  if (fd < 0) return std::nullopt;
  auto lock = wholeFile(F_WRLCK);
  std::optional<pid_t> holder;
  // F_OFD_GETLK only asks whether the lock could be taken and sets l_type to F_UNLCK if so. For
  // this kind of lock the kernel reports no process id, hence the one from the file; a result of 0
  // means held by an unknown process.
  if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) holder = holderIn(fd);
  ::close(fd);
  return holder;
}

std::filesystem::path Device::defaultDirectory() {
  // An empty variable counts as unset, here and for HOME. Without either, the path starts at the
  // working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "liftwright" / "device";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "state" / "liftwright" / "device";
}

std::shared_ptr<Device> Device::current() {
  std::lock_guard lock(currentMutex);
  if (!currentDevice) throw DeviceError("no simulated device is set for this process");
  return currentDevice;
}

void Device::setCurrent(std::shared_ptr<Device> device) {
  std::lock_guard lock(currentMutex);
  currentDevice = std::move(device);
}

std::filesystem::path Device::appGroupContainer(std::string_view identifier) const {
  return directory_ / "AppGroup" / std::string(identifier);
}

std::shared_ptr<DefaultsStore> Device::defaultsSuite(std::string_view name) const {
  // The suite's name is also its app group's identifier, so the same name picks both the container
  // and the file in it.
  return DefaultsStore::open(DefaultsStore::file(appGroupContainer(name), name));
}

std::filesystem::path Device::cachesDirectory() const { return directory_ / "Caches"; }

}  // namespace device
