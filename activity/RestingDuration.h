#pragma once

#include <string_view>

namespace liftwright {

// Seconds held by a content state's restingDuration text: the whole text must be what C's
// strtod accepts in the "C" locale (so hex, "inf" and "nan" too), with no leading white space
// and nothing left over; anything else is 0. Non-finite results are returned as they are.
double restingSeconds(std::string_view text);

}  // namespace liftwright
