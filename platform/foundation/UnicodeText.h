#pragma once

// Text comparison as Swift's String does it: by Unicode canonical equivalence, not by bytes.
// Ill-formed UTF-8 is left as it is, so such text is equivalent only to itself.
// And the one place where code points and UTF-16 become UTF-8 and back, through ICU.

#include <string>
#include <string_view>

namespace foundation {

bool isASCII(std::string_view text) noexcept;
// Well-formed UTF-8: no stray bytes, overlong forms or surrogates.
bool isValidUTF8(std::string_view text) noexcept;

// The NFC form of UTF-8 text; canonically equivalent texts have the same NFC form.
std::string nfcNormalized(std::string_view text);

bool canonicallyEquivalent(std::string_view lhs, std::string_view rhs);

// Appends one code point as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
void appendUTF8(std::string& out, char32_t codePoint);
std::string utf8(char32_t codePoint);

// UTF-16 to UTF-8: each unpaired surrogate becomes one U+FFFD.
std::string utf8FromUTF16(std::u16string_view text);
// UTF-8 to UTF-16: each ill-formed sequence becomes one U+FFFD for its longest valid start
// (Unicode's "maximal subpart"), as the phone's own string decoding does.
std::u16string utf16FromUTF8(std::string_view text);

}  // namespace foundation
