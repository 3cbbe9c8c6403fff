#pragma once
// Where and how the device keeps a defaults suite: one file in the suite's app group container
// holding encoded values by key. The app, its extensions and the device tool may use one file at
// once; every write is one transaction, and a process shares one connection per file.

#include <cstdint>
#include <filesystem>
#include <memory>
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

  explicit DefaultsStore(std::unique_ptr<Database> database);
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
  // Makes what was written durable in the file itself; it is already visible to readers.
  void flush();

 private:
  std::unique_ptr<Database> database_;
};

}  // namespace device
