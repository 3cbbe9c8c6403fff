#include <gtest/gtest.h>

#include <limits>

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

TEST(PropertyList, RefusesWhatItCannotHold) {
  EXPECT_THROW(encodePropertyList(Value{{"missing", nullptr}}), PropertyListError);
  EXPECT_THROW(decodePropertyList({'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}), PropertyListError);
  auto bytes = encodePropertyList(Value{{"a", "b"}});
  bytes.resize(bytes.size() / 2);
  EXPECT_THROW(decodePropertyList(bytes), PropertyListError);
}

}  // namespace
}  // namespace foundation
