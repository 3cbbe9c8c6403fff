#pragma once

// Keyed coding in the manner of Swift's Codable: a value writes itself into a keyed container
// that an Encoder hands out, and rebuilds itself from one that a Decoder hands out. The format
// (JSON, or a test's recorder) lives behind the untyped container interfaces; the typed
// containers only turn coding keys into their text.

#include <concepts>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace foundation {

// A coding key is an enum that names its text through ADL: `stringValue(Key)`.
template <class Key>
concept CodingKey = std::is_enum_v<Key> && requires(Key key) {
  { stringValue(key) } -> std::convertible_to<std::string_view>;
};

class EncodingError : public std::runtime_error {
 public:
  enum class Kind { invalidValue };

  EncodingError(Kind kind, std::string key, const std::string& description);

  static EncodingError invalidValue(std::string key, const std::string& description);

  Kind kind() const noexcept { return kind_; }
  // Text of the key whose value failed; empty for the top level.
  const std::string& key() const noexcept { return key_; }

 private:
  Kind kind_;
  std::string key_;
};

class DecodingError : public std::runtime_error {
 public:
  enum class Kind { keyNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::string key, const std::string& description);

  static DecodingError keyNotFound(std::string key);
  static DecodingError typeMismatch(std::string key, std::string_view expected, std::string_view found);
  static DecodingError dataCorrupted(std::string key, const std::string& description);

  Kind kind() const noexcept { return kind_; }
  // Text of the key whose value failed; empty for the top level.
  const std::string& key() const noexcept { return key_; }

 private:
  Kind kind_;
  std::string key_;
};

// What a format implements for a keyed record. Each call may throw EncodingError.
class KeyedEncodingStorage {
 public:
  virtual ~KeyedEncodingStorage() = default;
  virtual void encode(std::string_view key, std::string_view value) = 0;
  virtual void encode(std::string_view key, bool value) = 0;
  virtual void encode(std::string_view key, double value) = 0;
  virtual void encode(std::string_view key, std::int64_t value) = 0;
};

// What a format implements to read a keyed record. Each decode may throw DecodingError.
class KeyedDecodingStorage {
 public:
  virtual ~KeyedDecodingStorage() = default;
  virtual bool contains(std::string_view key) const = 0;
  virtual std::string decodeString(std::string_view key) const = 0;
  virtual bool decodeBool(std::string_view key) const = 0;
  virtual double decodeDouble(std::string_view key) const = 0;
  virtual std::int64_t decodeInt64(std::string_view key) const = 0;
};

template <CodingKey Key>
class KeyedEncodingContainer {
 public:
  explicit KeyedEncodingContainer(KeyedEncodingStorage& storage) : storage_(&storage) {}

  // One template rather than overloads, so that a string literal is never taken for a bool.
  template <class T>
  void encode(const T& value, Key key) {
    const std::string_view name = stringValue(key);
    if constexpr (std::is_same_v<T, bool>) {
      storage_->encode(name, value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      storage_->encode(name, std::string_view(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      storage_->encode(name, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
      if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
        if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
          throw EncodingError::invalidValue(std::string(name), "integer does not fit in Int64");
      }
      storage_->encode(name, static_cast<std::int64_t>(value));
    } else {
      static_assert(sizeof(T) == 0, "no keyed encoding for this type");
    }
  }

 private:
  KeyedEncodingStorage* storage_;
};

template <CodingKey Key>
class KeyedDecodingContainer {
 public:
  explicit KeyedDecodingContainer(const KeyedDecodingStorage& storage) : storage_(&storage) {}

  bool contains(Key key) const { return storage_->contains(stringValue(key)); }

  template <class T>
  T decode(Key key) const {
    const std::string_view name = stringValue(key);
    if constexpr (std::is_same_v<T, std::string>) {
      return storage_->decodeString(name);
    } else if constexpr (std::is_same_v<T, bool>) {
      return storage_->decodeBool(name);
    } else if constexpr (std::is_same_v<T, double>) {
      return storage_->decodeDouble(name);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return storage_->decodeInt64(name);
    } else {
      static_assert(sizeof(T) == 0, "no keyed decoding for this type");
    }
  }

 private:
  const KeyedDecodingStorage* storage_;
};

class Encoder {
 public:
  virtual ~Encoder() = default;

  template <CodingKey Key>
  KeyedEncodingContainer<Key> container() {
    return KeyedEncodingContainer<Key>(keyedStorage());
  }

 protected:
  // Opening the keyed record more than once yields the same record.
  virtual KeyedEncodingStorage& keyedStorage() = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Throws DecodingError typeMismatch when the data is not a keyed record.
  template <CodingKey Key>
  KeyedDecodingContainer<Key> container() const {
    return KeyedDecodingContainer<Key>(keyedStorage());
  }

 protected:
  virtual const KeyedDecodingStorage& keyedStorage() const = 0;
};

template <class T>
concept Encodable = requires(const T& value, Encoder& encoder) {
  value.encode(encoder);
};

template <class T>
concept Decodable = requires(Decoder& decoder) {
  { T::decode(decoder) } -> std::same_as<T>;
};

}  // namespace foundation
