#pragma once
// A defaults suite shared between the app and its extensions: typed property-list values by
// key, kept in the app group container by the device. Safe from several threads, and from
// another process reading while the app writes: each write is one transaction.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

namespace device {
class DefaultsStore;
}

namespace foundation {

class UserDefaults {
 public:
  // The suite of that name, kept in the app group container of the same name; null when it
  // cannot be opened (an unreadable file, a full disk).
  static std::shared_ptr<UserDefaults> suite(const std::string& suiteName);
  // As above; when it cannot be opened, `failure` says why.
  static std::shared_ptr<UserDefaults> suite(const std::string& suiteName, std::optional<Error>& failure);
  // Opens the suite stored in a given file (the device tool reads suites this way).
  static std::shared_ptr<UserDefaults> open(const std::filesystem::path& file);
  // Where a suite of a given app group container is kept.
  static std::filesystem::path storeFile(const std::filesystem::path& container, const std::string& suiteName);

  // Replaces the value of the key; a null value removes it. A value with no property-list form,
  // or a write that fails (a full disk), leaves the earlier value as it was: false then.
  bool set(const Value& value, const std::string& key);
  // As set(), saying why when the value was not stored; nothing when it was.
  std::optional<Error> trySet(const Value& value, const std::string& key);
  void removeObject(const std::string& key);

  std::optional<Value> object(const std::string& key) const;
  std::optional<Data> data(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
  // Every key and value, by key.
  std::vector<std::pair<std::string, Value>> dictionaryRepresentation() const;

  // Makes the written values durable on storage. Every write is already visible to readers.
  bool synchronize();

  explicit UserDefaults(std::shared_ptr<device::DefaultsStore> store) : store_(std::move(store)) {}

 private:
  std::shared_ptr<device::DefaultsStore> store_;
};

}  // namespace foundation
