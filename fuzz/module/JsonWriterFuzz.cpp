// The JSON writer behind the widget records and the shared storage: any value the script can pass
// (nested lists and dictionaries, any text, any number) either becomes JSON text that reads back
// as the same value, or is refused with the writer's own error exactly when it has no JSON form.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UnicodeText.h"

namespace {

using foundation::Value;

// Reads a value from the fuzzer's bytes: one tag byte, then what that kind needs.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  Value value(int depth) {
    if (depth > 520 || at_ >= size_) return nullptr;
    switch (byte() % 10) {
      case 0: return nullptr;
      case 1: return (byte() & 1) != 0;
      case 2: return static_cast<std::int64_t>(word());
      case 3: return word();
      case 4: {
        double number;
        const std::uint64_t bits = word();
        std::memcpy(&number, &bits, sizeof number);
        return number;
      }
      case 5: return static_cast<double>(static_cast<std::int32_t>(word())) / 8;
      case 6: return text();
      case 7: return Value::binary({byte(), byte()});
      case 8: {
        Value list = Value::array();
        for (int count = byte() % 8; count > 0 && at_ < size_; --count) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        Value dictionary = Value::object();
        for (int count = byte() % 8; count > 0 && at_ < size_; --count) {
          auto key = text();
          dictionary[key] = value(depth + 1);
        }
        return dictionary;
      }
    }
  }

 private:
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t word() {
    std::uint64_t result = 0;
    for (int i = 0; i < 8; ++i) result = result << 8 | byte();
    return result;
  }
  std::string text() {
    const std::size_t length = std::min<std::size_t>(byte() % 32, size_ - at_);
    std::string result(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return result;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Whether the writer must accept the value, judged apart from it.
bool hasJSONForm(const Value& value, int depth) {
  if (depth > 512) return false;
  switch (value.type()) {
    case Value::value_t::number_float: return std::isfinite(value.get<double>());
    case Value::value_t::string: return foundation::isValidUTF8(value.get_ref<const std::string&>());
    case Value::value_t::binary: return false;
    case Value::value_t::array:
      for (const auto& item : value)
        if (!hasJSONForm(item, depth + 1)) return false;
      return true;
    case Value::value_t::object:
      for (const auto& [key, item] : value.items())
        if (!foundation::isValidUTF8(key) || !hasJSONForm(item, depth + 1)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  Reader reader(data, size);
  const Value value = reader.value(0);
  const bool container = value.is_array() || value.is_object();
  const bool expected = container && hasJSONForm(value, 0);
  std::string text;
  try {
    text = foundation::JSONSerialization::data(value);
  } catch (const foundation::JSONSerializationError& error) {
    if (expected || error.error().domain != "NSCocoaErrorDomain") __builtin_trap();
    if (foundation::JSONSerialization::isValidJSONObject(value)) __builtin_trap();
    return 0;
  }
  if (!expected) __builtin_trap();
  // The same value read back, keys in their order (numbers compare by value: 2.0 and 2 are
  // equal), and compact: control characters only ever appear escaped.
  const auto parsed = Value::parse(text, nullptr, false);
  if (parsed.is_discarded() || parsed != value) __builtin_trap();
  if (text.find_first_of("\n\r\t") != std::string::npos) __builtin_trap();
  return 0;
}
