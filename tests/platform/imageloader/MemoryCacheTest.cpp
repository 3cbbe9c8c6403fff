#include <gtest/gtest.h>

#include "platform/imageloader/MemoryCache.h"
#include "tests/support/TestImages.h"

namespace imageloader {
namespace {

TEST(MemoryCacheTest, DropsTheLeastRecentlyUsedOncePastItsCapacity) {
  auto image = UIImage::fromData(testing::encode({20, 10, {}, {testing::red}}, ".png"));
  ASSERT_TRUE(image);
  const std::size_t cost = image->cost();
  MemoryCache cache(2 * cost + cost / 2);
  cache.insert("a", image);
  cache.insert("b", image);
  ASSERT_TRUE(cache.get("a"));  // now b is the least recently used
  cache.insert("c", image);
  EXPECT_TRUE(cache.get("a"));
  EXPECT_FALSE(cache.get("b"));
  EXPECT_TRUE(cache.get("c"));
  EXPECT_EQ(cache.totalCost(), 2 * cost);

  cache.insert("a", image);  // replacing a key does not count it twice
  EXPECT_EQ(cache.totalCost(), 2 * cost);
}

TEST(MemoryCacheTest, KeepsNothingLargerThanItsCapacity) {
  auto image = UIImage::fromData(testing::encode({20, 10, {}, {testing::red}}, ".png"));
  MemoryCache cache(image->cost() - 1);
  cache.insert("a", image);
  EXPECT_FALSE(cache.get("a"));
  EXPECT_EQ(cache.totalCost(), 0u);
}

}  // namespace
}  // namespace imageloader
