/*
 * Keeps typed values in a defaults store as encoded property lists, and turns the store's
 * exceptions into return values. A write encodes first and reaches the store only if that
 * succeeds; a read fetches the bytes and decodes them. The typed getters build on object() and
 * convert nothing: a value of another kind counts as absent. No value is cached here, so each read
 * goes to the shared store.
 */
#include "platform/foundation/UserDefaults.h"

#include <nlohmann/json.hpp>

#include "simulator/device/DefaultsStore.h"
#include "simulator/device/Device.h"

namespace foundation {
namespace {

constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
constexpr long fileReadUnknown = 256;
constexpr long fileReadInvalidFileName = 258;
constexpr long fileWriteUnknown = 512;
constexpr long fileWriteOutOfSpace = 640;
constexpr long propertyListWriteInvalid = 3852;

// A full disk overrides the caller's code, even when the failure came from opening a suite; other
// exceptions keep `code`. The cast is on a pointer, so an exception of another type gives null
// instead of throwing.
Error storageError(const std::exception& error, long code) {
  const auto* device = dynamic_cast<const device::DeviceError*>(&error);
  return Error{cocoaErrorDomain, device && device->diskFull() ? fileWriteOutOfSpace : code, error.what()};
}

}  // namespace

std::filesystem::path UserDefaults::storeFile(const std::filesystem::path& container, const std::string& suiteName) {
  return device::DefaultsStore::file(container, suiteName);
}

// Takes the file as given, without the name check or the current device that suite() uses, and
// drops the reason for a failure.
std::shared_ptr<UserDefaults> UserDefaults::open(const std::filesystem::path& file) {
  try {
    return std::make_shared<UserDefaults>(device::DefaultsStore::open(file));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& suiteName) {
  std::optional<Error> ignored;
  return suite(suiteName, ignored);
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& suiteName, std::optional<Error>& failure) {
  // A suite name is a bundle or group identifier, never a path.
  if (suiteName.empty() || suiteName.find('/') != std::string::npos || suiteName.starts_with(".")) {
    failure = Error{cocoaErrorDomain, fileReadInvalidFileName, "\"" + suiteName + "\" is no suite name"};
    return nullptr;
  }
  try {
    // Device::current() is called inside the try as well, so an exception from finding the device
    // also ends up in `failure`.
    return std::make_shared<UserDefaults>(device::Device::current()->defaultsSuite(suiteName));
  } catch (const std::exception& error) {
    failure = storageError(error, fileReadUnknown);
    return nullptr;
  }
}

// trySet() returns an error or nothing, so an empty optional means success here.
bool UserDefaults::set(const Value& value, const std::string& key) { return !trySet(value, key); }

std::optional<Error> UserDefaults::trySet(const Value& value, const std::string& key) {
  if (value.is_null()) {
    removeObject(key);
    return std::nullopt;
  }
  Data encoded;
  try {
    // Encoding comes before the store is touched: a list with a null inside fails here, with the
    // earlier value still in place.
    encoded = encodePropertyList(value);
  } catch (const PropertyListError& error) {
    return Error{cocoaErrorDomain, propertyListWriteInvalid, error.what()};
  }
  try {
    store_->write(key, encoded);
    return std::nullopt;
  } catch (const std::exception& error) {
    return storageError(error, fileWriteUnknown);
  }
}

void UserDefaults::removeObject(const std::string& key) {
  try {
    store_->remove(key);
  } catch (const std::exception&) {
  }
}

// A missing key, a store that throws and bytes that do not decode all give nothing, so a caller
// cannot tell them apart.
std::optional<Value> UserDefaults::object(const std::string& key) const {
  try {
    auto bytes = store_->read(key);
    if (!bytes) return std::nullopt;
    return decodePropertyList(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->is_binary()) return std::nullopt;
  // The JSON library wraps binary data in its own container type with an optional subtype; copying
  // by iterators takes just the bytes.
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
    // One item of another kind voids the whole list: ["a", 1] gives nothing, not ["a"]. An empty
    // list gives an empty vector.
    if (!item.is_string()) return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

std::vector<std::pair<std::string, Value>> UserDefaults::dictionaryRepresentation() const {
  std::vector<std::pair<std::string, Value>> entries;
  try {
    for (auto& [key, bytes] : store_->readAll()) {
      try {
        // Decoding finishes before the pair is built, so a value that throws leaves no half-made
        // entry behind.
        entries.emplace_back(std::move(key), decodePropertyList(bytes));
      } catch (const PropertyListError&) {
        // A value this store cannot read is left out, as the phone drops unreadable entries.
      }
    }
  } catch (const std::exception&) {
  }
  // After a store failure this holds the entries gathered so far, none if readAll() itself threw.
  return entries;
}

bool UserDefaults::synchronize() {
  try {
    store_->flush();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace foundation
