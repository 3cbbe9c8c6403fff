/*
 * Compares and converts Unicode text through ICU. Comparison brings both sides to NFC and then
 * compares bytes, with shortcuts for identical and for ASCII text that need no ICU call. Both
 * UTF-8 and UTF-16 conversions go through one template that puts U+FFFD in place of ill-formed
 * input. Failure is handled in two ways: normalization hands its input back unchanged, while the
 * conversions throw.
 */
#include "platform/foundation/UnicodeText.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace foundation {
namespace {

// Looked up on the first call and kept for the life of the process, a null result included, so a
// failed lookup is not tried again. ICU owns the object; it must not be deleted.
const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
  }();
  return instance;
}

constexpr UChar32 replacementCharacter = 0xFFFD;

// ICU counts in int32_t.
int32_t checkedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error("text too long to convert");
  return static_cast<int32_t>(size);
}

// Runs one of ICU's WithSub conversions twice: to size the result, then to fill it.
template <class Out, class In, class Conversion>
Out convert(In text, Conversion conversion, const char* what) {
  // An empty view may hold a null pointer, so it never reaches ICU.
  if (text.empty()) return {};
  const int32_t length = checkedLength(text.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  conversion(nullptr, 0, &needed, text.data(), length, replacementCharacter, nullptr, &status);
  Out out(static_cast<std::size_t>(needed), typename Out::value_type{});
  // The sizing call normally ends in U_BUFFER_OVERFLOW_ERROR, and ICU functions do nothing when
  // handed a failure, so the status is cleared before the real run.
  status = U_ZERO_ERROR;
  // The buffer has exactly `needed` units and no room for a terminating NUL. ICU reports that as a
  // warning, which U_FAILURE does not count.
  conversion(out.data(), needed, nullptr, text.data(), length, replacementCharacter, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + " failed: " + u_errorName(status));
  return out;
}

}  // namespace

bool isASCII(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string nfcNormalized(std::string_view text) {
  const icu::Normalizer2* normalizer = nfc();
  if (normalizer == nullptr || isASCII(text) ||
      text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    return std::string(text);
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer->isNormalizedUTF8(source, status) && U_SUCCESS(status)) return std::string(text);
  std::string result;
  result.reserve(text.size());
  icu::StringByteSink<std::string> sink(&result);
  // A failure left by the check above would make normalizeUTF8() return without writing.
  status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, source, sink, nullptr, status);
  // Without ICU data the bytes are the best identity left.
  return U_SUCCESS(status) ? result : std::string(text);
}

bool canonicallyEquivalent(std::string_view lhs, std::string_view rhs) {
  if (lhs == rhs) return true;
  // ASCII text is already in NFC, and NFC is unique.
  if (isASCII(lhs) && isASCII(rhs)) return false;
  // For example, U+00E9 and "e" followed by U+0301 differ as bytes, but both normalize to C3 A9
  // and so compare equal.
  return nfcNormalized(lhs) == nfcNormalized(rhs);
}

bool isValidUTF8(std::string_view text) noexcept {
  if (isASCII(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  // With no buffer to fill, overflow is the expected end for well-formed text; an ill-formed
  // sequence gives a different error.
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

void appendUTF8(std::string& out, char32_t codePoint) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool failed = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(codePoint), failed);
  // Resetting the length drops whatever was written before, so the result is just the three bytes
  // EF BF BD.
  if (failed || U_IS_SURROGATE(codePoint)) {
    length = 0;
    U8_APPEND_UNSAFE(bytes, length, replacementCharacter);
  }
  out.append(bytes, static_cast<std::size_t>(length));
}

std::string utf8(char32_t codePoint) {
  std::string out;
  appendUTF8(out, codePoint);
  return out;
}

std::string utf8FromUTF16(std::u16string_view text) {
  return convert<std::string>(text, u_strToUTF8WithSub, "UTF-16 to UTF-8");
}

std::u16string utf16FromUTF8(std::string_view text) {
  return convert<std::u16string>(text, u_strFromUTF8WithSub, "UTF-8 to UTF-16");
}

}  // namespace foundation
