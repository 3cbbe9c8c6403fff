/*
 * Checks that a hash depends on exactly what was fed to the hasher: equal feeds agree, and feeds
 * that differ in boundaries, order, type or value do not.
 */
#include "platform/foundation/Hasher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// Starts a new Hasher for each call, so two results differ only through what the feed combined.
std::size_t hashWith(const std::function<void(foundation::Hasher&)>& feed) {
  foundation::Hasher hasher;
  feed(hasher);
  return hasher.finalize();
}

TEST(Hasher, SameFeedGivesSameHash) {
  const auto feed = [](foundation::Hasher& h) {
    h.combine(std::string("Legs"));
    h.combine(true);
    h.combine(std::int64_t{-3});
  };
  EXPECT_EQ(hashWith(feed), hashWith(feed));
}

// Distinct feeds should not collide where a careless hasher would: concatenated text,
// swapped order, or a value that reached the wrong overload.
TEST(Hasher, DistinguishesFeedsThatAreEasyToConfuse) {
  // "ab" + "c" and "a" + "bc" are the same three bytes, so the boundary between strings must enter
  // the hash. An empty string must likewise leave a trace that feeding nothing does not.
  const std::pair<std::function<void(foundation::Hasher&)>, std::function<void(foundation::Hasher&)>> pairs[] = {
      {[](auto& h) {
         h.combine("ab");
         h.combine("c");
       },
       [](auto& h) {
         h.combine("a");
         h.combine("bc");
       }},
      {[](auto& h) {
         h.combine("x");
         h.combine("y");
       },
       [](auto& h) {
         h.combine("y");
         h.combine("x");
       }},
      {[](auto& h) { h.combine(""); }, [](auto&) {}},
      {[](auto& h) { h.combine(true); }, [](auto& h) { h.combine(false); }},
      {[](auto& h) { h.combine("yes"); }, [](auto& h) { h.combine("no"); }},
      {[](auto& h) { h.combine(1); }, [](auto& h) { h.combine(2); }},
  };
  for (std::size_t i = 0; i < std::size(pairs); ++i)
    EXPECT_NE(hashWith(pairs[i].first), hashWith(pairs[i].second)) << "pair " << i;
}

// A literal decays to a pointer, and C++ prefers pointer to bool over a conversion to string_view.
// Without an overload for text, "yes" and "no" would both be hashed as true.
TEST(Hasher, StringLiteralIsHashedAsText) {
  EXPECT_EQ(hashWith([](auto& h) { h.combine("abc"); }), hashWith([](auto& h) { h.combine(std::string_view("abc")); }));
}

}  // namespace
