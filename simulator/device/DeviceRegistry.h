#pragma once
// The devices made on this machine, wherever their folders lie, as a phone simulator keeps its set
// of devices: each one's identifier and the folder it was made in, in one SQLite file beside the
// default device (devices.sqlite in $XDG_STATE_HOME/liftwright, else ~/.local/state/liftwright).
// Many processes make devices at once: each change is one transaction of that file, so none is
// lost and a crash tears none.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace device {

class Database;

struct RegisteredDevice {
  std::string id;                               // the device's own (see Device::identifier)
  std::filesystem::path directory;              // absolute, its links resolved when it was made
  std::int64_t created = 0;                     // milliseconds since the epoch, real time
  std::optional<std::filesystem::path> source;  // the device it was cloned from
};

class DeviceRegistry {
 public:
  // A registry holds at most this many devices; a longer one (edited by hand) is refused whole.
  static constexpr std::size_t maximumDevices = 10000;
  // Bytes of one stored value at most (an id, a path): a file edited by hand cannot make a reader
  // take gigabytes.
  static constexpr int maximumValue = 65536;

  // How the registry spells a device's folder: absolute, its links resolved, whatever path reached it.
  static std::filesystem::path pathOf(const std::filesystem::path& directory);
  // Beside the default device; none when neither XDG_STATE_HOME nor HOME says where that is.
  static std::optional<std::filesystem::path> defaultFile();

  // Opens the registry in `file`, making it and its folder when missing. Throws DeviceError, naming
  // the file, for a link, another program's database or a damaged file.
  explicit DeviceRegistry(const std::filesystem::path& file);
  ~DeviceRegistry();
  DeviceRegistry(const DeviceRegistry&) = delete;
  DeviceRegistry& operator=(const DeviceRegistry&) = delete;
  // The registry in `file` if there is one: readers and removals never make it.
  static std::unique_ptr<DeviceRegistry> openIfPresent(const std::filesystem::path& file);

  const std::filesystem::path& file() const { return file_; }

  // Records a device, in place of an entry of the same folder or the same id. Throws DeviceError
  // when the registry is full.
  void add(const RegisteredDevice& device);
  // Drops the entry of that folder, and the one of that id.
  void remove(const std::filesystem::path& directory, const std::optional<std::string>& id);
  // Every entry, by folder. Throws DeviceError past maximumDevices.
  std::vector<RegisteredDevice> devices();
  // Drops an entry as it was read, and moves one to another folder; an entry that another process
  // changed since it was read stays as that process left it.
  void forget(const RegisteredDevice& device);
  void move(const RegisteredDevice& device, const std::filesystem::path& to);

 private:
  std::filesystem::path file_;
  std::unique_ptr<Database> database_;
};

// Adds a device just made to the registry beside the default device. A failure is logged, not
// thrown: the device is there all the same, and `list` finds it when it lies beside the default.
void registerDevice(const RegisteredDevice& device);
// Drops a device that is gone from the registry beside the default device (if there is one); a
// failure is logged, and `list` drops the entry later.
void unregisterDevice(const std::filesystem::path& directory, const std::optional<std::string>& id);

}  // namespace device
