#include "platform/foundation/UnicodeText.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace foundation {
namespace {

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
  }();
  return instance;
}

}  // namespace

bool isASCII(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string nfcNormalized(std::string_view text) {
  const icu::Normalizer2* normalizer = nfc();
  if (normalizer == nullptr || isASCII(text) ||
      text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    return std::string(text);
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer->isNormalizedUTF8(source, status) && U_SUCCESS(status))
    return std::string(text);
  std::string result;
  result.reserve(text.size());
  icu::StringByteSink<std::string> sink(&result);
  status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, source, sink, nullptr, status);
  // Without ICU data the bytes are the best identity left.
  return U_SUCCESS(status) ? result : std::string(text);
}

bool canonicallyEquivalent(std::string_view lhs, std::string_view rhs) {
  if (lhs == rhs) return true;
  // ASCII text is already in NFC, and NFC is unique.
  if (isASCII(lhs) && isASCII(rhs)) return false;
  return nfcNormalized(lhs) == nfcNormalized(rhs);
}

bool isValidUTF8(std::string_view text) noexcept {
  if (isASCII(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

}  // namespace foundation
