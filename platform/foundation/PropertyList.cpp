#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace foundation {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

plist_t toPlist(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean: return plist_new_bool(value.get<bool>() ? 1 : 0);
    case Value::value_t::number_integer:
      // Binary property lists keep 8-byte integers signed, so the bit pattern round-trips.
      return plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case Value::value_t::number_unsigned: return plist_new_uint(value.get<std::uint64_t>());
    case Value::value_t::number_float: return plist_new_real(value.get<double>());
    case Value::value_t::string: return plist_new_string(value.get_ref<const std::string&>().c_str());
    case Value::value_t::binary: {
      const auto& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Value::value_t::array: {
      Plist array(plist_new_array());
      for (const auto& item : value) plist_array_append_item(array.get(), toPlist(item));
      return array.release();
    }
    case Value::value_t::object: {
      Plist dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) plist_dict_set_item(dict.get(), key.c_str(), toPlist(item));
      return dict.release();
    }
    default: throw PropertyListError("a null value has no property-list form");
  }
}

Value fromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return Value(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      Value result(text ? std::string(text) : std::string());
      std::free(text);
      return result;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
      std::free(bytes);
      return dataValue(std::move(data));
    }
    case PLIST_ARRAY: {
      Value array = Value::array();
      const auto count = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < count; ++i) array.push_back(fromPlist(plist_array_get_item(node, i)));
      return array;
    }
    case PLIST_DICT: {
      Value dict = Value::object();
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      // Freed also when a value inside throws.
      const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        if (!key) break;
        const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
        dict[key] = fromPlist(item);
      }
      return dict;
    }
    default: throw PropertyListError("the property list holds a value this store does not keep");
  }
}

// Reads a binary property list's object table without building anything, before libplist builds
// it: libplist follows references without a bound on depth, checks each against every object
// above it (so time grows with the square of the depth), and builds a shared part once per
// reference (so a few hundred bytes can describe millions of nodes).
class Shape {
 public:
  explicit Shape(const Data& bytes) : bytes_(bytes) {}

  // Throws PropertyListError when the list nests deeper than maximumPropertyListDepth, when
  // building it would make more nodes than it has bytes, or when a string holds a NUL character.
  void check() {
    constexpr std::size_t trailerSize = 32;
    if (bytes_.size() < 8 + trailerSize) damaged();
    const std::size_t trailer = bytes_.size() - trailerSize;
    const unsigned offsetSize = bytes_[trailer + 6];
    refSize_ = bytes_[trailer + 7];
    const std::uint64_t count = number(trailer + 8, 8);
    const std::uint64_t top = number(trailer + 16, 8);
    const std::uint64_t table = number(trailer + 24, 8);
    if (!validWidth(offsetSize) || !validWidth(refSize_) || count == 0 || top >= count || table < 8 ||
        table > trailer || count > (trailer - table) / offsetSize)
      damaged();
    offsets_ = table;
    offsetSize_ = offsetSize;
    count_ = count;
    end_ = table;
    checked_.assign(count, false);

    std::size_t built = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> pending{{top, 1}};  // object, its depth
    while (!pending.empty()) {
      const auto [object, depth] = pending.back();
      pending.pop_back();
      if (++built > bytes_.size())
        throw PropertyListError("the property list refers to its parts more often than it has bytes");
      const auto [holds, size, first] = contents(object);
      if (!holds) continue;
      if (depth > maximumPropertyListDepth)
        throw PropertyListError("the property list nests deeper than " + std::to_string(maximumPropertyListDepth) +
                                " levels");
      for (std::uint64_t i = 0; i < size; ++i) pending.emplace_back(reference(first + i * refSize_), depth + 1);
    }
  }

 private:
  struct Contents {
    bool holds;  // an array, set or dictionary
    std::uint64_t references;
    std::size_t first;
  };

  [[noreturn]] static void damaged() { throw PropertyListError("a damaged property list"); }
  // Offsets and references take as many bytes as their largest value needs, 1 to 8: libplist
  // writes 3 for a list of 64 KiB and more, as CoreFoundation reads them.
  static bool validWidth(unsigned width) { return width >= 1 && width <= 8; }

  std::uint64_t number(std::size_t at, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes_[at + i];
    return value;
  }

  std::uint64_t reference(std::size_t at) const {
    const auto object = number(at, refSize_);
    if (object >= count_) damaged();
    return object;
  }

  // Checks one object; for an array, set or dictionary, the number of objects it refers to and
  // where those references begin.
  Contents contents(std::uint64_t object) {
    const auto at = number(offsets_ + object * offsetSize_, offsetSize_);
    if (at < 8 || at >= end_) damaged();
    const std::uint8_t marker = bytes_[at];
    const int kind = marker >> 4;
    // Arrays, sets and dictionaries hold other objects (a dictionary lists its keys, then its
    // values); strings are looked into, as libplist stops the process on a NUL character in one.
    const bool holds = kind == 0xA || kind == 0xC || kind == 0xD;
    const bool text = kind == 0x5 || kind == 0x6;
    if (!holds && !text) return {false, 0, 0};
    std::uint64_t size = marker & 0x0F;
    std::size_t first = at + 1;
    if (size == 0x0F) {
      if (first >= end_ || (bytes_[first] >> 4) != 0x1) damaged();
      const unsigned width = 1u << (bytes_[first] & 0x0F);
      if (width > 8 || end_ - first - 1 < width) damaged();
      size = number(first + 1, width);
      first += 1 + width;
    }
    if (text) {
      // A string that many references share is looked into once.
      if (checked_[object]) return {false, 0, 0};
      checked_[object] = true;
      const std::uint64_t unit = kind == 0x6 ? 2 : 1;  // ASCII, or UTF-16
      if (size > (end_ - first) / unit) damaged();
      for (std::uint64_t i = 0; i < size; ++i)
        if (number(first + i * unit, static_cast<unsigned>(unit)) == 0)
          throw PropertyListError("the property list holds a string with a NUL character");
      return {false, 0, 0};
    }
    const std::uint64_t references = kind == 0xD ? size * 2 : size;
    if (size > end_ || references > (end_ - first) / refSize_) damaged();
    return {true, references, first};
  }

  const Data& bytes_;
  unsigned refSize_ = 1, offsetSize_ = 1;
  std::uint64_t offsets_ = 0, count_ = 0, end_ = 0;  // the offset table, and where objects end
  std::vector<bool> checked_;                        // strings looked into
};

}  // namespace

Value dataValue(Data bytes) { return Value::binary(std::move(bytes)); }

Data encodePropertyList(const Value& value) {
  Plist root(toPlist(value));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  if (!bytes) throw PropertyListError("the value could not be written as a property list");
  Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
  std::free(bytes);
  return data;
}

Value decodePropertyList(const Data& bytes) {
  plist_t node = nullptr;
  if (bytes.size() < 8 ||
      !plist_is_binary(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size())))
    throw PropertyListError("not a binary property list");
  Shape(bytes).check();
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &node);
  if (!node) throw PropertyListError("a damaged property list");
  Plist root(node);
  return fromPlist(root.get());
}

}  // namespace foundation
