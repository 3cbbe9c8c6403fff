/*
 * Checks canonical equivalence, composition to NFC and UTF-8 encoding against fixed strings. One
 * table of pairs drives both the comparison and the hash test, because texts that compare equal
 * must also hash alike before they can serve as keys of one hash table. The encoder is tried on
 * both sides of each change in encoded length.
 */
#include "platform/foundation/Hasher.h"
#include "platform/foundation/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::size_t hashOf(std::string_view text) {
  foundation::Hasher hasher;
  hasher.combine(text);
  return hasher.finalize();
}

struct Pair {
  std::string lhs, rhs;
  bool equivalent;
  const char* why;
};

const Pair kPairs[] = {
    {"", "", true, "empty"},
    {"caf\u00e9", "cafe\u0301", true, "precomposed against combining acute"},
    {"K", "\u212a", true, "Kelvin sign decomposes to ASCII K"},
    {";", "\u037e", true, "Greek question mark decomposes to ASCII semicolon"},
    {"\u00c5", "\u212b", true, "Angstrom sign"},
    {"\uac00", "\u1100\u1161", true, "Hangul syllable against its jamo"},
    {"a\u0301\u0323", "a\u0323\u0301", true, "combining marks in canonical order"},
    {"\xff", "\xff", true, "ill-formed, byte-equal"},
    {"\ufb01", "fi", false, "ligature is only compatibility-equivalent"},
    {"\u2460", "1", false, "circled digit is only compatibility-equivalent"},
    {"caf\u00e9", "cafe", false, "accent matters"},
    {"Push", "push", false, "case matters"},
    {"", "\u0301", false, "lone combining mark"},
    {"\xff", "\xfe", false, "different ill-formed bytes"},
    {"a\xff", "a\xef\xbf\xbd", false, "ill-formed is not the replacement character"},
};

TEST(UnicodeText, CanonicalEquivalenceAndHashesAgree) {
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(pair.why);
    EXPECT_EQ(foundation::canonicallyEquivalent(pair.lhs, pair.rhs), pair.equivalent);
    // Swapped arguments must give the same answer, so a shortcut taken on one side only would show
    // here.
    EXPECT_EQ(foundation::canonicallyEquivalent(pair.rhs, pair.lhs), pair.equivalent);
    // Hashes are compared for equivalent pairs only: different texts may collide, so nothing can
    // be asked of theirs.
    if (pair.equivalent) {
      EXPECT_EQ(hashOf(pair.lhs), hashOf(pair.rhs));
    }
  }
}

TEST(UnicodeText, NormalizesToComposedForm) {
  EXPECT_EQ(foundation::nfcNormalized("cafe\u0301"), "caf\u00e9");
  EXPECT_EQ(foundation::nfcNormalized("\u212a"), "K");
  EXPECT_EQ(foundation::nfcNormalized("plain"), "plain");
}

// One code point to UTF-8 at each length boundary; what is no scalar value becomes U+FFFD.
TEST(UnicodeText, CodePointsEncodeAsUTF8) {
  const struct {
    char32_t codePoint;
    // A std::string rather than a C string, since the first case is a single NUL byte, which a C
    // string would read as empty.
    std::string utf8;
  } cases[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(foundation::utf8(c.codePoint), c.utf8) << std::hex << unsigned(c.codePoint);
  std::string out = "a";
  // Appending keeps what is there: "a" stays in front of the four bytes. 0x1F4AA splits into the
  // bit groups 000, 011111, 010010 and 101010, giving F0 9F 92 AA.
  foundation::appendUTF8(out, 0x1F4AA);
  EXPECT_EQ(out, "a\xF0\x9F\x92\xAA");
}

}  // namespace
