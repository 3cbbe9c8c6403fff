/*
 * Ties a device directory to its database, its event log and the stores that share both.
 * recognise() decides what a path holds before anything is made there; the constructor, open(),
 * clone() and DeviceLock build on its answer. State changes go through database transactions, and
 * each commit rings the bell file; suites have files of their own, so their changes reach the log
 * through a hook or collectEvents(). The clock offset lives in the settings table and is copied
 * into the process's clock when one is installed. clone() assembles a copy under a temporary name
 * and registers it only after the rename.
 */
#include "simulator/device/Device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/os/Logger.h"
#include "simulator/device/DeviceRegistry.h"

namespace device {
namespace {

// Each entry takes the state from one version to the next; never edit a released one.
// The device's identifier, a new version 4 UUID: made by the migration below, and anew for a clone.
constexpr const char* insertIdentifier = R"sql(
INSERT INTO identity VALUES(1, (SELECT upper(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||
  substr(hex(randomblob(2)), 2) || '-' || substr('89AB', 1 + abs(random() % 4), 1) || substr(hex(randomblob(2)), 2) ||
  '-' || hex(randomblob(6)))));
)sql";
// Must stay defined above `deviceMigrations`, which keeps a view of this string: objects in one
// file are initialized in order of definition.
const std::string identityMigration =
    std::string("CREATE TABLE identity(one INTEGER PRIMARY KEY CHECK (one = 1), id TEXT NOT NULL);") + insertIdentifier;

// The partial index on notifications allows one pending row per identifier but any number of
// delivered ones. `event_origin` makes a suite's change unique by suite and seq, so taking it
// twice cannot give two events. The application_id set here has to equal `deviceMark`, or
// recognise() would refuse the devices this makes.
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
)sql",
                                                        R"sql(
CREATE TABLE events(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, kind TEXT NOT NULL, payload TEXT NOT NULL,
                    origin TEXT, origin_seq INTEGER);
CREATE UNIQUE INDEX event_origin ON events(origin, origin_seq) WHERE origin IS NOT NULL;
PRAGMA application_id = 1279677252;
)sql",
                                                        identityMigration};

// The device's mark in its database header ("LFWD").
constexpr std::uint32_t deviceMark = 1279677252;

constexpr const char* stateFileName = "device.sqlite";

// What a running app keeps in a device directory before its state exists.
bool leftByAnApp(const std::filesystem::path& name) {
  // recognise() ignores these names when it decides whether a folder is empty, and
  // copyDeviceFiles() leaves them out at the top level.
  return name == "app.lock" || name == "control.sock" || name == "app.out" || name == "app.err";
}

std::filesystem::path prepareDirectory(std::filesystem::path directory) {
  // Checked first, so that a folder of other content is refused before anything is created in it.
  Device::checkUsable(directory);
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
  // Zeroed, because a start and length of 0 reach to the end of the file however it grows, and the
  // kernel requires l_pid to be 0 for these locks.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Parsing stops at the newline: "1234\n" gives 1234. An empty, unreadable or malformed file gives
// 0. Reading at a fixed offset leaves the descriptor's position alone.
pid_t holderIn(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  pid_t pid = 0;
  if (n > 0) std::from_chars(text, text + n, pid);
  return pid > 0 ? pid : 0;
}

// Real time, not the device's clock, which may run ahead.
std::int64_t madeAt() { return toMillis(std::chrono::system_clock::now()); }

std::mutex currentMutex;
std::shared_ptr<Device> currentDevice;

constexpr os::Logger deviceLog("device");

// The device clock this process runs on, if it uses one (see Device::useDeviceClock).
std::mutex clockMutex;
// Weak, so this note of the clock does not keep it alive once the process has dropped it.
std::weak_ptr<dispatch::DeviceClock> deviceClock;

// Gives null when the clock is gone or is no longer the current one, so callers cannot move a
// clock that nobody reads.
std::shared_ptr<dispatch::DeviceClock> installedDeviceClock() {
  std::lock_guard lock(clockMutex);
  auto clock = deviceClock.lock();
  // Only while it is the process's clock: a test may have put its own in place since.
  return clock && dispatch::Clock::current() == clock ? clock : nullptr;
}

}  // namespace

// `made_` is declared first and so is set first: recognise() has to look before prepareDirectory()
// and the database create anything. The stores take references to `*database_` and `*events_`, so
// those two members must stay declared above them.
Device::Device(std::filesystem::path directory)
    : made_(recognise(directory) != DeviceDirectory::device),
      directory_(prepareDirectory(std::move(directory))),
      database_(std::make_shared<Database>(directory_ / stateFileName, deviceMigrations)),
      events_(std::make_shared<EventLog>(database_)),
      settings_(*database_, *events_),
      activities_(*database_, *events_),
      notifications_(*database_, *events_),
      widgets_(*database_, *events_) {
  bell_.fd = ::open(bellFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  database_->setAfterCommit([this] { bell_.ring(); });
  // Comes last, since the identifier exists only once the migrations have run. An existing device
  // is not registered again here.
  if (made_) registerDevice({identifier(), DeviceRegistry::pathOf(directory_), madeAt(), std::nullopt});
}

Device::Bell::~Bell() {
  if (fd >= 0) ::close(fd);
}

// Overwrites the same first byte each time, so the file stays one byte long while each commit
// still modifies it.
void Device::Bell::ring() const {
  // A missing bell (a read-only directory) only costs watchers their wake.
  if (fd >= 0) static_cast<void>(::pwrite(fd, "\n", 1, 0));
}

DeviceDirectory Device::recognise(const std::filesystem::path& directory, std::string* why) {
  auto other = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return DeviceDirectory::other;
  };
  std::error_code error;
  const auto status = std::filesystem::status(directory, error);
  // Tested before `error`, which may be set for a missing path too.
  if (status.type() == std::filesystem::file_type::not_found) return DeviceDirectory::absent;
  if (error) return other("cannot be read: " + error.message());
  if (!std::filesystem::is_directory(status)) return other("is not a directory");
  const auto state = directory / stateFileName;
  // The state file alone decides: with it present, other files in the folder do not matter.
  if (std::filesystem::is_regular_file(state, error)) {
    const auto mark = Database::headerMark(state);
    // Only a mark that is present, not zero and different is refused. A file without a readable
    // header still counts as a device here; opening it then reports what is wrong.
    if (mark && *mark != 0 && *mark != deviceMark) return other("holds another program's " + state.filename().string());
    return DeviceDirectory::device;
  }
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
    if (!leftByAnApp(entry->path().filename()))
      return other("is a directory with other content (" + entry->path().filename().string() + ")");
  // A failed step ends the loop as if the folder were finished, so without this check a folder
  // read only in part would pass as empty.
  if (error) return other("cannot be read: " + error.message());
  return DeviceDirectory::empty;
}

void Device::checkUsable(const std::filesystem::path& directory) {
  std::string why;
  if (recognise(directory, &why) == DeviceDirectory::other)
    throw NotADevice(directory.string() + " is not a device: it " + why);
}

// Unlike the constructor, makes nothing: a missing or empty folder is an error here, so a mistyped
// path does not become a new device.
std::shared_ptr<Device> Device::open(const std::filesystem::path& directory) {
  std::string why;
  switch (recognise(directory, &why)) {
    case DeviceDirectory::device: return std::make_shared<Device>(directory);
    case DeviceDirectory::other: throw NotADevice(directory.string() + " is not a device: it " + why);
    case DeviceDirectory::absent:
    case DeviceDirectory::empty: break;
  }
  throw NotADevice("there is no device at " + directory.string() + " (make one with: liftwright-device create " +
                   directory.string() + ")");
}

void Device::collectEvents() {
  std::error_code error;
  const auto groups = directory_ / "AppGroup";
  // A device without an AppGroup folder has no suites; the iterator then fails at once and the
  // loop does not run.
  for (std::filesystem::directory_iterator group(groups, error), end; !error && group != end; group.increment(error)) {
    const auto name = group->path().filename().string();
    const auto file = DefaultsStore::file(group->path(), name);
    // DefaultsStore::open() would create a missing file, so a container without a suite is skipped
    // first. The folder name serves as suite name and origin, as in defaultsSuite().
    if (std::filesystem::exists(file)) events_->collect(*DefaultsStore::open(file), name);
  }
}

void Device::erase() {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory_, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto name = entry->path().filename().string();
    // The prefix also spares the files SQLite keeps beside the state, such as "device.sqlite-wal".
    // Deleting any of these would cut off processes that have them open, and a new app.lock would
    // be a different file from the one the caller has locked.
    if (name.starts_with(stateFileName) || entry->path() == bellFile() || name == "app.lock") continue;
    std::filesystem::remove_all(entry->path());
  }
  if (error) throw DeviceError("device " + directory_.string() + ": cannot erase it: " + error.message());
  database_->transaction([&] {
    // Read before the events are deleted; afterwards the table could not tell where the log had
    // stopped. With a last id of 41, device.erased becomes 42.
    const auto last = events_->lastId();
    // The identity table is left out, so the device keeps its identifier. The clock offset is a
    // row of settings and goes back to 0.
    for (const char* table : {"settings", "activities", "notifications", "widget_reloads", "events"})
      Statement(*database_, std::string("DELETE FROM ") + table).run();
    // The log goes on counting, so a follower knows what it has seen.
    Statement(*database_, "INSERT INTO events(id, time, kind, payload) VALUES(?, ?, 'device.erased', '{}')")
        .bind(1, last + 1)
        .bind(2, toMillis(dispatch::Clock::current()->now()))
        .run();
  });
}

// Gives 0 when no offset is stored, when the text does not begin with a number, or when the number
// is negative.
std::chrono::milliseconds Device::clockOffset() const {
  auto lock = database_->lock();
  Statement query(*database_, "SELECT value FROM settings WHERE key = 'clock.offset'");
  long long millis = 0;
  if (query.step()) {
    const auto text = query.text(0);
    std::from_chars(text.data(), text.data() + text.size(), millis);
  }
  // A stored offset past the range (written by hand, or by another build) is read at its bound.
  return std::chrono::milliseconds(std::clamp(millis, 0LL, static_cast<long long>(maximumClockOffset.count())));
}

std::chrono::milliseconds Device::advanceClock(std::chrono::milliseconds by) {
  std::chrono::milliseconds offset{};
  database_->transaction([&] {
    // Read inside the transaction that writes it back, so an advance made by another process in
    // between is not lost.
    offset = clockOffset();
    // Compares with the room left instead of adding first, so a huge `by` cannot overflow. The
    // limit is 3155760000 s: at 10 s below it, an advance of 20 s throws, and the transaction is
    // abandoned.
    if (by > maximumClockOffset - offset)
      throw std::range_error("the device clock runs at most " + std::to_string(maximumClockOffset.count() / 1000) +
                             " s ahead of real time; it is " + std::to_string(offset.count() / 1000) + " s ahead now");
    offset += by;
    Statement(*database_,
              "INSERT INTO settings(key, value) VALUES('clock.offset', ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, std::to_string(offset.count()))
        .run();
    events_->append("clock.advanced", {{"seconds", static_cast<double>(by.count()) / 1000},
                                       {"offset", static_cast<double>(offset.count()) / 1000}});
  });
  // Done after the commit, so the clock in memory does not run ahead of an offset that failed to
  // be stored.
  if (auto clock = installedDeviceClock()) clock->setOffset(offset);
  // Computed from real time plus the new offset, not from the process's clock, because a process
  // that installed no device clock can advance the device too.
  notifications_.deliverDue(std::chrono::system_clock::now() + offset);
  return offset;
}

// Reads the offset from the database again, since the advance may have come from another process.
bool Device::takeClockOffset() const {
  auto clock = installedDeviceClock();
  if (!clock) return false;
  clock->setOffset(clockOffset());
  return true;
}

std::shared_ptr<dispatch::DeviceClock> Device::useDeviceClock() const {
  // A test's manual clock stays in charge.
  if (!std::dynamic_pointer_cast<dispatch::SystemClock>(dispatch::Clock::current())) return nullptr;
  auto clock = std::make_shared<dispatch::DeviceClock>(clockOffset());
  {
    // The mutex covers only this assignment. Until setCurrent() below has run,
    // installedDeviceClock() still answers null, because it also asks whether this clock is the
    // current one.
    std::lock_guard lock(clockMutex);
    deviceClock = clock;
  }
  dispatch::Clock::setCurrent(clock);
  return clock;
}

// Holds the lock through the open descriptor, so `fd_` has to stay open for the life of the
// object.
DeviceLock::DeviceLock(const std::filesystem::path& directory) {
  const auto file = lockFile(prepareDirectory(directory));
  // Opened for writing because an exclusive lock needs it, and for reading so that holderIn() can
  // name the holder. O_CLOEXEC matters: a program started from the app would otherwise inherit the
  // descriptor and keep the lock after the app has ended.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw DeviceError("device " + directory.string() + ": cannot make " + file.string() + ": " + std::strerror(errno));
  auto lock = wholeFile(F_WRLCK);
  // F_OFD_SETLK does not wait: a lock held elsewhere fails at once with EAGAIN or EACCES, and
  // other errors mean that locking itself failed.
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    // Saved before the calls below can change errno. The descriptor is closed by hand, since a
    // constructor that throws gets no destructor call.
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
  // Emptied first, so that a longer id from an earlier holder leaves no digits behind.
  if (::ftruncate(fd_, 0) == 0) static_cast<void>(::pwrite(fd_, text.data(), text.size(), 0));
}

// Closing releases the lock. The file and its old id stay: if it were removed, one process could
// lock the old file while another locks a new one.
DeviceLock::~DeviceLock() { ::close(fd_); }

std::optional<pid_t> DeviceLock::holder(const std::filesystem::path& directory) {
  const int fd = ::open(lockFile(directory).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto lock = wholeFile(F_WRLCK);
  std::optional<pid_t> holder;
  // Asks whether an exclusive lock could be placed; the kernel sets F_UNLCK if so. The id in the
  // file is trusted only after that, since it outlives its writer.
  if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) holder = holderIn(fd);
  ::close(fd);
  return holder;
}

// An empty variable counts as unset. With neither variable set, the path is relative to the
// working directory.
std::filesystem::path Device::defaultDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "liftwright" / "device";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "state" / "liftwright" / "device";
}

// Returns a shared reference, so a caller's device stays alive even if setCurrent() replaces it
// meanwhile.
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
  // The name is both the container and the suite: "group.a" lies at
  // AppGroup/group.a/Library/Preferences/group.a.sqlite.
  auto store = DefaultsStore::open(DefaultsStore::file(appGroupContainer(name), name));
  // Each change goes on to the device's log as soon as it is committed in the suite.
  std::weak_ptr<EventLog> log = events_;
  // The store owns the hook, so a strong reference to itself would keep it alive forever, and
  // DefaultsStore::open() could not drop it after its file is gone. The log is held weakly so that
  // the hook does not prolong a closed device.
  std::weak_ptr<DefaultsStore> weakStore = store;
  // Stores are shared within the process, so this replaces the hook set by an earlier opening of
  // the suite.
  store->setOnChange([log, weakStore, origin = std::string(name)] {
    auto events = log.lock();
    auto suite = weakStore.lock();
    if (!events || !suite) return;
    // The suite's write is already committed here, so a failing log must not make it look failed
    // to the writer. The rows stay pending, and a later change or collectEvents() brings them
    // over.
    try {
      events->collect(*suite, origin);
    } catch (const std::exception& error) {
      deviceLog.warning("defaults changes wait in their suite for the event log: " + std::string(error.what()));
    }
  });
  return store;
}

std::filesystem::path Device::cachesDirectory() const { return directory_ / "Caches"; }

std::string Device::identifier() const {
  auto lock = database_->lock();
  Statement query(*database_, "SELECT id FROM identity");
  if (!query.step()) throw DeviceError("device state " + stateFile().string() + ": it has no identifier");
  return query.text(0);
}

std::optional<std::string> Device::readIdentifier(const std::filesystem::path& directory) {
  return Database::peek(directory / stateFileName, "SELECT id FROM identity");
}

namespace {

// The name alone is not enough: "a.sqlite-wal" is a log only if "a.sqlite" beside it has a
// database header. A lone "notes-wal" is an ordinary file and gets copied.
bool isStoreLog(const std::filesystem::path& file) {
  const auto name = file.filename().string();
  for (const std::string_view suffix : {"-wal", "-shm", "-journal"})
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        Database::headerMark(file.parent_path() / name.substr(0, name.size() - suffix.size())))
      return true;
  return false;
}

// Copies a device's folder but its state, what a running app leaves and the bell. A store (a
// defaults suite) is copied as a snapshot; its log goes with it. Links are copied as links, never
// followed out of the device; sockets and pipes are left.
void copyDeviceFiles(const std::filesystem::path& from, const std::filesystem::path& to, bool top) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename();
    const auto target = to / name;
    // These names are special only at the top; a file called "app.out" deeper down belongs to the
    // app's data and is copied. The state is left to clone(), which copies it after everything
    // else.
    if (top && (name.string().starts_with(stateFileName) || leftByAnApp(name) || name == "device.bell")) continue;
    // symlink_status looks at the link itself; status would report its target, and the link would
    // then be copied as a file or folder.
    const auto type = entry->symlink_status().type();
    if (type == std::filesystem::file_type::symlink) {
      std::filesystem::copy_symlink(entry->path(), target);
    } else if (type == std::filesystem::file_type::directory) {
      std::filesystem::create_directory(target);
      copyDeviceFiles(entry->path(), target, false);
    } else if (type == std::filesystem::file_type::regular && !isStoreLog(entry->path())) {
      // Decided by the file's header, not its extension, so a database under another name also
      // gets a snapshot. A plain copy could catch one in the middle of a write.
      if (Database::headerMark(entry->path()))
        Database::copy(entry->path(), target);
      else
        std::filesystem::copy_file(entry->path(), target);
    }
  }
  if (error) throw DeviceError("device " + from.string() + ": cannot read it to copy: " + error.message());
}

}  // namespace

// Checks both ends, builds the copy in a temporary folder, syncs it, renames it and registers it,
// in that order. A failure while the copy is being built or renamed removes the temporary folder.
std::filesystem::path Device::clone(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::string why;
  switch (recognise(source, &why)) {
    case DeviceDirectory::device: break;
    case DeviceDirectory::other: throw NotADevice(source.string() + " is not a device: it " + why);
    case DeviceDirectory::absent:
    case DeviceDirectory::empty: throw NotADevice("there is no device at " + source.string());
  }
  const auto damaged = [&](const DeviceError& failure) {
    return DeviceError(
        "the device at " + source.string() + " is damaged, so it cannot be cloned (" + failure.what() + ")", false,
        true);
  };
  // Read first: a source whose state is no database says so before anything is made.
  std::optional<std::string> original;
  try {
    original = readIdentifier(source);
  } catch (const DeviceError& failure) {
    if (failure.damaged()) throw damaged(failure);
    throw;
  }
  // The check that one lies inside the other goes by path components: /a/dev/copy is refused as a
  // clone of /a/dev, while /a/dev2 is accepted, though its text begins the same.
  const auto from = DeviceRegistry::pathOf(source);
  const auto to = DeviceRegistry::pathOf(destination);
  const auto place = recognise(destination, &why);
  if (place == DeviceDirectory::device) throw NotADevice("there is a device at " + destination.string() + " already");
  std::error_code error;
  // recognise() also calls a folder empty when it holds files an app left, but rename() replaces
  // only a folder with nothing in it, so that is tested here.
  if (place == DeviceDirectory::other || (place == DeviceDirectory::empty && !std::filesystem::is_empty(to, error)))
    throw NotADevice(destination.string() + " is taken: it " +
                     (place == DeviceDirectory::other ? why : "holds what an app left") +
                     "; a clone goes into a new or empty folder");
  // Copying a device into itself would copy the copy.
  if (std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first == from.end())
    throw NotADevice("cannot clone " + source.string() + " into " + destination.string() + ", which lies inside it");
  std::filesystem::create_directories(to.parent_path(), error);
  // Beside the destination, so the final rename stays within one parent folder and can be a single
  // step. For /d/phone the pattern is /d/.phone.clone-XXXXXX; mkdtemp() overwrites the six X's in
  // place.
  std::string pattern = (to.parent_path() / ("." + to.filename().string() + ".clone-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw DeviceError("device " + destination.string() + ": cannot make a folder beside it: " + std::strerror(errno));
  const std::filesystem::path building = pattern;
  // mkdtemp() makes a folder only its owner can enter; the clone gets the source's permissions
  // instead.
  std::filesystem::permissions(building, std::filesystem::status(from).permissions(), error);
  std::string id;
  try {
    // The suites first, then the state: a defaults change handed to the log between the two is in
    // both copies, and the log takes it once; the other order could lose its event.
    copyDeviceFiles(from, building, true);
    Database::copy(from / stateFileName, building / stateFileName);
    // The state is already in place, so this opening counts as an existing device and does not
    // register the temporary path. It also brings a state from an earlier version up to date, so
    // the identity table exists below.
    Device copy(building);
    if (const auto damage = copy.database_->damage(); !damage.empty()) throw DeviceError(damage, false, true);
    // One transaction, so the copy cannot end up with a new identifier but no event, or with none
    // at all. The old row has to go first, because the table allows a single row.
    copy.database_->transaction([&] {
      copy.database_->execute("DELETE FROM identity");
      copy.database_->execute(insertIdentifier);
      // `sourceId` is null when the source had no identifier to read.
      copy.events_->append("device.cloned", {{"source", from.string()},
                                             {"sourceId", original ? nlohmann::json(*original) : nlohmann::json()}});
    });
    id = copy.identifier();
  } catch (const DeviceError& failure) {
    // Cleanup errors go into `error` and are ignored, so that the caller hears of the first
    // failure.
    std::filesystem::remove_all(building, error);
    if (!failure.damaged()) throw;
    throw damaged(failure);
  } catch (...) {
    std::filesystem::remove_all(building, error);
    throw;
  }
  // On disk before it has its name, so a power loss leaves no clone of empty files (the copies
  // are not synced one by one).
  if (const int fd = ::open(building.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  // Moving onto an empty folder replaces it; one that filled meanwhile stays, and the clone fails.
  if (::rename(building.c_str(), to.c_str()) != 0) {
    // Saved before remove_all() can overwrite errno.
    const int failure = errno;
    std::filesystem::remove_all(building, error);
    throw NotADevice(destination.string() +
                     (failure == ENOTEMPTY || failure == EEXIST
                          ? " is no longer empty; nothing was cloned"
                          : std::string(": cannot put the clone there: ") + std::strerror(failure)));
  }
  // Registered only now that the folder has its final name; a clone that failed earlier leaves no
  // entry.
  registerDevice({id, to, madeAt(), from});
  return destination;
}

}  // namespace device
