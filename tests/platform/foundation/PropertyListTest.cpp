#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.h"

namespace foundation {
namespace {

TEST(PropertyList, KeepsEveryTypeThroughStorage) {
  Value value = {{"data", dataValue({0x00, 0xff, 0x10})},
                 {"text", "Bench ✓"},
                 {"integers",
                  {std::int64_t{0}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max(), std::int64_t{2147483647}}},
                 {"real", 1842.5},
                 {"flag", true},
                 {"list", Value::array({"a", 1.5})},
                 {"nested", {{"empty", Value::object()}}}};
  const auto back = decodePropertyList(encodePropertyList(value));
  EXPECT_EQ(back, value);
  EXPECT_TRUE(back["data"].is_binary());
  EXPECT_TRUE(back["integers"][1].is_number_integer());
  EXPECT_TRUE(back["real"].is_number_float());
}

// Past 64 KiB libplist writes the list's offsets 3 bytes wide, past 16 MiB 4: both read back.
TEST(PropertyList, KeepsLargeValuesWhateverWidthTheirOffsetsTake) {
  for (const std::size_t size : {65'000u, 70'000u, 17'000'000u}) {
    SCOPED_TRACE(size);
    const Value value = {{"big", std::string(size, 'x')}, {"small", Value::array({1, "two"})}};
    EXPECT_EQ(decodePropertyList(encodePropertyList(value)), value);
  }
}

TEST(PropertyList, RefusesWhatItCannotHold) {
  EXPECT_THROW(encodePropertyList(Value{{"missing", nullptr}}), PropertyListError);
  EXPECT_THROW(decodePropertyList({'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}), PropertyListError);
  auto bytes = encodePropertyList(Value{{"a", "b"}});
  bytes.resize(bytes.size() / 2);
  EXPECT_THROW(decodePropertyList(bytes), PropertyListError);
}

// A binary property list of `objects` (each one's bytes, in order), the first at the top; object
// references and offsets are 4 bytes wide.
Data binaryList(const std::vector<Data>& objects) {
  Data bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint32_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), object.begin(), object.end());
  }
  const std::uint64_t table = bytes.size();
  auto put = [&](std::uint64_t number, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(number >> shift));
  };
  for (auto offset : offsets) put(offset, 4);
  bytes.insert(bytes.end(), 6, 0);
  put(4, 1);
  put(4, 1);
  for (std::uint64_t number : {std::uint64_t{objects.size()}, std::uint64_t{0}, table}) put(number, 8);
  return bytes;
}

// An array holding `references` (object numbers).
Data array(std::initializer_list<std::uint32_t> references) {
  Data object{static_cast<std::uint8_t>(0xA0 | references.size())};
  for (auto reference : references)
    for (int shift = 24; shift >= 0; shift -= 8) object.push_back(static_cast<std::uint8_t>(reference >> shift));
  return object;
}

// Arrays nested `depth` deep around the integer 5.
Data nested(std::uint32_t depth) {
  std::vector<Data> objects;
  for (std::uint32_t i = 0; i < depth; ++i) objects.push_back(array({i + 1}));
  objects.push_back({0x10, 0x05});
  return binaryList(objects);
}

// Lists that another program wrote can nest without end, refer to themselves, share one part so
// often that reading it would build millions of values, or hold a NUL character that libplist
// stops the process on: each is refused in time bounded by its size, before anything is built.
TEST(PropertyList, RefusesListsTooDeepOrTooSharedToReadAndReadsTheDeepestAllowed) {
  Value deepest = 5;
  for (std::size_t i = 0; i < maximumPropertyListDepth; ++i) deepest = Value::array({deepest});
  EXPECT_EQ(decodePropertyList(nested(maximumPropertyListDepth)), deepest);
  EXPECT_EQ(decodePropertyList(encodePropertyList(deepest)), deepest);

  // 40 arrays, each holding the next one twice: 2^40 values once read.
  std::vector<Data> doubling;
  for (std::uint32_t i = 0; i < 40; ++i) doubling.push_back(array({i + 1, i + 1}));
  doubling.push_back({0x10, 0x05});
  Data tooLarge = nested(1);
  tooLarge.back() = 9;  // the offset table's place, 9 bytes early: into the objects
  const struct {
    const char* name;
    Data bytes;
    const char* error;
  } cases[] = {
      {"one level too deep", nested(maximumPropertyListDepth + 1), "nests deeper than 512 levels"},
      {"50 000 levels", nested(50000), "nests deeper than 512 levels"},
      {"an array holding itself", binaryList({array({0})}), "refers to its parts more often than it has bytes"},
      {"one part shared 2^40 times", binaryList(doubling), "refers to its parts more often than it has bytes"},
      {"a NUL in a string", binaryList({array({1}), {0x53, 'a', 0, 'b'}}), "a string with a NUL character"},
      {"a NUL in a key", binaryList({{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, {0x62, 0, 'k', 0, 0}, {0x10, 0x05}}),
       "a string with a NUL character"},
      {"a reference past the objects", binaryList({array({7})}), "damaged"},
      {"a table that starts inside the objects", tooLarge, "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decodePropertyList(c.bytes);
      ADD_FAILURE() << "read";
    } catch (const PropertyListError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace foundation
