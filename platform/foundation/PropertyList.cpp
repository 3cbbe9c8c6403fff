#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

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
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        if (!key) break;
        dict[key] = fromPlist(item);
        std::free(key);
      }
      std::free(iterator);
      return dict;
    }
    default: throw PropertyListError("the property list holds a value this store does not keep");
  }
}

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
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &node);
  if (!node) throw PropertyListError("a damaged property list");
  Plist root(node);
  return fromPlist(root.get());
}

}  // namespace foundation
