#pragma once
// Property lists, the typed values the defaults suite keeps: data, string, integer, floating
// point, Boolean, list and dictionary. In memory they are foundation::Value with binary for data;
// stored, they are binary property lists (libplist).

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

// A data value.
Value dataValue(Data bytes);

// Throws PropertyListError for a value with no property-list form (null, anywhere in it).
Data encodePropertyList(const Value& value);
// Throws PropertyListError for bytes that are no binary property list, or hold a date or UID.
Value decodePropertyList(const Data& bytes);

}  // namespace foundation
