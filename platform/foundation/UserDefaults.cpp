#include "platform/foundation/UserDefaults.h"

#include <map>
#include <mutex>

#include "platform/device/Database.h"
#include "platform/device/Device.h"

namespace foundation {
namespace {

const std::vector<std::string_view> migrations = {
    "CREATE TABLE defaults(key TEXT PRIMARY KEY, value BLOB NOT NULL);",
};

// One connection per suite file and process, shared by every suite object opened on it.
std::shared_ptr<device::Database> connection(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<device::Database>> open;
  std::lock_guard lock(mutex);
  if (auto existing = open[file].lock()) return existing;
  auto database = std::make_shared<device::Database>(file, migrations);
  open[file] = database;
  return database;
}

}  // namespace

std::filesystem::path UserDefaults::storeFile(const std::filesystem::path& container, const std::string& suiteName) {
  return container / "Library" / "Preferences" / (suiteName + ".sqlite");
}

std::shared_ptr<UserDefaults> UserDefaults::open(const std::filesystem::path& file) {
  try {
    std::filesystem::create_directories(file.parent_path());
    return std::make_shared<UserDefaults>(connection(file));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& suiteName) {
  // A suite name is a bundle or group identifier, never a path.
  if (suiteName.empty() || suiteName.find('/') != std::string::npos || suiteName.starts_with(".")) return nullptr;
  try {
    return open(storeFile(device::Device::current()->appGroupContainer(suiteName), suiteName));
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool UserDefaults::set(const Value& value, const std::string& key) {
  if (value.is_null()) {
    removeObject(key);
    return true;
  }
  try {
    const auto bytes = encodePropertyList(value);
    store_->transaction([&] {
      device::Statement(*store_, "INSERT INTO defaults(key, value) VALUES(?, ?) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
          .bind(1, key)
          .bindBlob(2, bytes)
          .run();
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void UserDefaults::removeObject(const std::string& key) {
  try {
    store_->transaction([&] { device::Statement(*store_, "DELETE FROM defaults WHERE key = ?").bind(1, key).run(); });
  } catch (const std::exception&) {
  }
}

std::optional<Value> UserDefaults::object(const std::string& key) const {
  try {
    auto lock = store_->lock();
    device::Statement query(*store_, "SELECT value FROM defaults WHERE key = ?");
    query.bind(1, key);
    if (!query.step()) return std::nullopt;
    return decodePropertyList(query.blob(0));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->is_binary()) return std::nullopt;
  return Data(value->get_binary().begin(), value->get_binary().end());
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

std::vector<std::pair<std::string, Value>> UserDefaults::dictionaryRepresentation() const {
  std::vector<std::pair<std::string, Value>> entries;
  try {
    auto lock = store_->lock();
    device::Statement query(*store_, "SELECT key, value FROM defaults ORDER BY key");
    while (query.step()) {
      try {
        entries.emplace_back(query.text(0), decodePropertyList(query.blob(1)));
      } catch (const PropertyListError&) {
        // A value this store cannot read is left out, as the phone drops unreadable entries.
      }
    }
  } catch (const std::exception&) {
  }
  return entries;
}

bool UserDefaults::synchronize() {
  try {
    store_->execute("PRAGMA wal_checkpoint(PASSIVE)");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace foundation
