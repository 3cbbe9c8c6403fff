#pragma once
// Where and how the device keeps a defaults suite: one file in the suite's app group container
// holding encoded values by key. The app, its extensions and the device tool may use one file at
// once; every write is one transaction, and a process shares one connection per file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace device {

class Database;

class DefaultsStore {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The store in `file`, made with its folder when missing. The connection stays open for the
  // process, shared with every other opening of that file. Throws DeviceError, naming the file,
  // when it cannot be opened.
  static std::shared_ptr<DefaultsStore> open(const std::filesystem::path& file);
  // Where an app group container keeps the suite of that name.
  static std::filesystem::path file(const std::filesystem::path& container, std::string_view suiteName);

  // A change kept for the device's event log until the log has it (see EventLog::collect): the
  // suite is a file of its own, so its event is written in the same transaction here.
  struct Change {
    std::int64_t seq = 0;
    std::int64_t time = 0;
    std::string kind;
    std::string payload;
  };

  explicit DefaultsStore(std::unique_ptr<Database> database, std::string name = {});
  ~DefaultsStore();
  DefaultsStore(const DefaultsStore&) = delete;
  DefaultsStore& operator=(const DefaultsStore&) = delete;

  // Reads throw DeviceError when the file cannot be read, and writes when it cannot be written
  // (a full disk); a failed write changes nothing.
  std::optional<Bytes> read(const std::string& key) const;
  // Every key with its value, by key.
  std::vector<std::pair<std::string, Bytes>> readAll() const;
  void write(const std::string& key, const Bytes& value);
  void remove(const std::string& key);
  // Makes what was written survive a power loss; it is already visible to readers and survives
  // the process's death.
  void flush();

  // The oldest changes not yet in the device's log, and forgetting them once they are (the rows
  // go with the next write; another process may hand them over again, which the log ignores).
  std::vector<Change> pendingChanges(std::size_t count) const;
  void dropChanges(std::int64_t upTo);
  // Called on the writer's thread after each committed change; the device hands them to its log.
  void setOnChange(std::function<void()> onChange);

 private:
  void changed();

  std::unique_ptr<Database> database_;
  std::string name_;
  std::atomic<std::int64_t> handedOver_{0};
  std::mutex onChangeMutex_;
  std::function<void()> onChange_;
};

}  // namespace device
