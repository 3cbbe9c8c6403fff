/*
 * Stores a suite's values in SQLite and, while the event log records, queues a row in `changes`
 * for each change. open() finds or makes the store of a file; write() and remove() then alter
 * `defaults` and call keepChange() inside one transaction, and changed() runs the hook once that
 * has committed. Whoever collects the rows reads them with pendingChanges() and acknowledges them
 * with dropChanges(), which only raises `handedOver_` in memory. The acknowledged rows are deleted
 * by the next change that reaches keepChange().
 */
#include "simulator/device/DefaultsStore.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "simulator/device/Database.h"
#include "simulator/device/EventLog.h"

namespace device {
namespace {

// Each entry takes a suite file from one version to the next; never edit a released one.
const std::vector<std::string_view> suiteMigrations = {
    "CREATE TABLE defaults(key TEXT PRIMARY KEY, value BLOB NOT NULL);",
    "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, kind TEXT NOT NULL, "
    "payload TEXT NOT NULL);",
};

// Changes nobody collects (a suite opened outside a device) stay bounded.
constexpr std::int64_t changeLimit = 10000;

// Also forgets the changes the device's log has taken (up to `handedOver`): in the write's own
// transaction, so handing over costs the suite no write of its own.
void keepChange(Database& db, std::string_view kind, const nlohmann::json& payload, std::int64_t handedOver) {
  // Zero means this process has handed nothing over yet. Comes before the recording check, so
  // acknowledged rows go even while nothing new is recorded.
  if (handedOver > 0) Statement(db, "DELETE FROM changes WHERE seq <= ?").bind(1, handedOver).run();
  if (!EventLog::recording()) return;
  // `replace` turns invalid UTF-8 in a key into a replacement character; the default handler would
  // throw and so undo the write.
  Statement(db, "INSERT INTO changes(time, kind, payload) VALUES(?, ?, ?)")
      .bind(1, toMillis(dispatch::Clock::current()->now()))
      .bind(2, kind)
      .bind(3, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .run();
  // Relies on the insert just above on the same connection: after seq 10005, rows 1 to 5 go.
  Statement(db, "DELETE FROM changes WHERE seq <= last_insert_rowid() - ?").bind(1, changeLimit).run();
}

// Which file a path named when its connection was opened, so a file deleted or replaced since
// (a device made afresh in the same place) gets a connection of its own.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// None when the file cannot be examined, which differs from any identity recorded for a file that
// existed.
std::optional<FileIdentity> identity(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

struct OpenStore {
  std::shared_ptr<DefaultsStore> store;
  std::optional<FileIdentity> identity;
};

}  // namespace

// The suffix is joined as text, so dots in the name stay: "group.a" gives "group.a.sqlite", whose
// stem in open() is "group.a" again.
std::filesystem::path DefaultsStore::file(const std::filesystem::path& container, std::string_view suiteName) {
  return container / "Library" / "Preferences" / (std::string(suiteName) + ".sqlite");
}

std::shared_ptr<DefaultsStore> DefaultsStore::open(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, OpenStore> open;
  std::lock_guard lock(mutex);
  // Connections to files that are gone and that nobody holds any more are closed.
  std::erase_if(open, [&](const auto& entry) {
    // A count of 1 means only this map holds the store; new references out of the map are made
    // under the mutex, so none can appear here meanwhile.
    return entry.second.store.use_count() == 1 && identity(entry.first) != entry.second.identity;
  });
  if (auto existing = open.find(file); existing != open.end() && identity(file) == existing->second.identity)
    return existing->second.store;
  // The error is dropped on purpose: if the folder is missing, opening the database fails next.
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  auto store = std::make_shared<DefaultsStore>(std::make_unique<Database>(file, suiteMigrations), file.stem().string());
  // The identity is taken after the database is opened, since a new file has no inode before that.
  // Replacing an entry leaves the earlier store to those who still hold it.
  open[file] = {store, identity(file)};
  return store;
}

DefaultsStore::DefaultsStore(std::unique_ptr<Database> database, std::string name)
    : database_(std::move(database)), name_(std::move(name)) {}

DefaultsStore::~DefaultsStore() = default;

// No value means the key is absent; a stored empty value comes back as empty bytes.
std::optional<DefaultsStore::Bytes> DefaultsStore::read(const std::string& key) const {
  auto lock = database_->lock();
  Statement query(*database_, "SELECT value FROM defaults WHERE key = ?");
  query.bind(1, key);
  if (!query.step()) return std::nullopt;
  return query.blob(0);
}

std::vector<std::pair<std::string, DefaultsStore::Bytes>> DefaultsStore::readAll() const {
  auto lock = database_->lock();
  Statement query(*database_, "SELECT key, value FROM defaults ORDER BY key");
  std::vector<std::pair<std::string, Bytes>> entries;
  while (query.step()) entries.emplace_back(query.text(0), query.blob(1));
  return entries;
}

// Writing the value a key already has still counts as a change. The hook runs after the
// transaction returns, so it can read the committed row, and a write that throws does not reach
// it.
void DefaultsStore::write(const std::string& key, const Bytes& value) {
  database_->transaction([&] {
    Statement(*database_,
              "INSERT INTO defaults(key, value) VALUES(?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, key)
        .bindBlob(2, value)
        .run();
    keepChange(*database_, "defaults.written", {{"suite", name_}, {"key", key}, {"size", value.size()}},
               handedOver_.load());
  });
  changed();
}

void DefaultsStore::remove(const std::string& key) {
  bool removed = false;
  database_->transaction([&] {
    Statement(*database_, "DELETE FROM defaults WHERE key = ?").bind(1, key).run();
    // Read before keepChange(), whose own statements would replace the count. Removing an absent
    // key thus records nothing and calls no hook.
    removed = database_->changes() > 0;
    if (removed) keepChange(*database_, "defaults.removed", {{"suite", name_}, {"key", key}}, handedOver_.load());
  });
  if (removed) changed();
}

std::vector<DefaultsStore::Change> DefaultsStore::pendingChanges(std::size_t count) const {
  auto lock = database_->lock();
  // Acknowledged rows may still be in the table until a later write, so the query skips them by
  // seq.
  Statement query(*database_, "SELECT seq, time, kind, payload FROM changes WHERE seq > ? ORDER BY seq LIMIT ?");
  query.bind(1, handedOver_.load()).bind(2, static_cast<std::int64_t>(count));
  std::vector<Change> changes;
  while (query.step()) changes.push_back({query.integer(0), query.integer(1), query.text(2), query.text(3)});
  return changes;
}

void DefaultsStore::dropChanges(std::int64_t upTo) {
  // Only ever raises the mark, whichever thread comes last: after 7, a call with 5 leaves 7. A
  // failed exchange reloads `seen`, so the comparison is made afresh.
  for (auto seen = handedOver_.load(); seen < upTo && !handedOver_.compare_exchange_weak(seen, upTo);) {
  }
}

void DefaultsStore::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(onChangeMutex_);
  onChange_ = std::move(onChange);
}

void DefaultsStore::changed() {
  std::function<void()> onChange;
  {
    // Copied under the mutex but called outside it, so a slow hook blocks no setOnChange() and may
    // itself call it.
    std::lock_guard lock(onChangeMutex_);
    onChange = onChange_;
  }
  if (onChange) onChange();
}

void DefaultsStore::flush() { database_->sync(); }

}  // namespace device
