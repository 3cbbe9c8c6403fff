#include "tests/support/ShapingMeter.h"

#include <dlfcn.h>
#include <hb.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t> shaped{0};

}  // namespace

// Pango calls hb_shape through the dynamic linker, which finds this definition in the executable
// first; the library's own one is the next.
extern "C" void hb_shape(hb_font_t* font, hb_buffer_t* buffer, const hb_feature_t* features, unsigned int count) {
  using Shape = void (*)(hb_font_t*, hb_buffer_t*, const hb_feature_t*, unsigned int);
  static const auto next = reinterpret_cast<Shape>(dlsym(RTLD_NEXT, "hb_shape"));
  if (!next) std::abort();
  shaped += hb_buffer_get_length(buffer);
  next(font, buffer, features, count);
}

namespace testsupport {

std::uint64_t shapedCharacters() { return shaped.load(); }

}  // namespace testsupport
