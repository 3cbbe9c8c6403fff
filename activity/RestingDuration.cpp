#include "activity/RestingDuration.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace liftwright {
namespace {

locale_t cLocale() {
  // Kept for the life of the process; the user's locale must not turn "1.5" into 1.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

double restingSeconds(std::string_view text) {
  // strtod would skip leading blanks itself, which the whole-text rule forbids.
  if (text.empty() || isCSpace(text.front())) return 0;
  const std::string terminated(text);
  char* end = nullptr;
  const double value = strtod_l(terminated.c_str(), &end, cLocale());
  if (end != terminated.c_str() + terminated.size()) return 0;
  return value;
}

}  // namespace liftwright
