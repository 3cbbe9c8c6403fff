#pragma once
// Property lists, the typed values the defaults suite keeps: data, string, integer, floating
// point, Boolean, list and dictionary. In memory they are foundation::Value with binary for data;
// stored, they are binary property lists (libplist).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/foundation/Value.h"

namespace foundation {

class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Data = std::vector<std::uint8_t>;

// Arrays and dictionaries nest at most this deep in a list that is read.
inline constexpr std::size_t maximumPropertyListDepth = 512;

// A data value.
Value dataValue(Data bytes);

// Throws PropertyListError for a value with no property-list form (null, anywhere in it).
Data encodePropertyList(const Value& value);
// Throws PropertyListError for bytes that are no binary property list, hold a date or UID or a
// string with a NUL character, nest deeper than maximumPropertyListDepth, or refer to shared parts
// so often that reading them would build more values than the list has bytes.
Value decodePropertyList(const Data& bytes);

}  // namespace foundation
