#pragma once

// Text comparison as Swift's String does it: by Unicode canonical equivalence, not by bytes.
// Ill-formed UTF-8 is left as it is, so such text is equivalent only to itself.

#include <string>
#include <string_view>

namespace foundation {

bool isASCII(std::string_view text) noexcept;
// Well-formed UTF-8: no stray bytes, overlong forms or surrogates.
bool isValidUTF8(std::string_view text) noexcept;

// The NFC form of UTF-8 text; canonically equivalent texts have the same NFC form.
std::string nfcNormalized(std::string_view text);

bool canonicallyEquivalent(std::string_view lhs, std::string_view rhs);

}  // namespace foundation
