#include "platform/imageloader/VipsLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/os/Logger.h"

namespace imageloader {
namespace {

constexpr os::Logger vipsLog("imageloader");

// Fills `function` from `handle`; false when the symbol is missing.
template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

const VipsLibrary* open() {
  // RTLD_LOCAL: its symbols (and GLib's) stay out of the global namespace of the app.
  void* handle = dlopen("libvips.so.42", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    vipsLog.warning(std::string("libvips cannot be loaded; WebP, GIF, TIFF, HEIF and CMYK JPEG images will not show: ") +
                   (why ? why : "unknown error"));
    return nullptr;
  }
  static VipsLibrary vips;
  decltype(&vips_version) version = nullptr;
  decltype(&vips_init) init = nullptr;
  decltype(&vips_block_untrusted_set) blockUntrusted = nullptr;
  decltype(&vips_concurrency_set) concurrency = nullptr;
  decltype(&vips_cache_set_max) cacheMax = nullptr;
  const bool complete =
      find(handle, "vips_version", version) && find(handle, "vips_init", init) &&
      find(handle, "vips_block_untrusted_set", blockUntrusted) && find(handle, "vips_concurrency_set", concurrency) &&
      find(handle, "vips_cache_set_max", cacheMax) && find(handle, "vips_error_clear", vips.error_clear) &&
      find(handle, "g_object_unref", vips.object_unref) &&
      find(handle, "vips_foreign_find_load_buffer", vips.foreign_find_load_buffer) &&
      find(handle, "vips_image_new_from_buffer", vips.image_new_from_buffer) &&
      find(handle, "vips_image_get_width", vips.image_get_width) &&
      find(handle, "vips_image_get_height", vips.image_get_height) &&
      find(handle, "vips_image_get_bands", vips.image_get_bands) &&
      find(handle, "vips_image_get_format", vips.image_get_format) &&
      find(handle, "vips_image_get_interpretation", vips.image_get_interpretation) &&
      find(handle, "vips_image_get_orientation", vips.image_get_orientation) &&
      find(handle, "vips_image_get_orientation_swap", vips.image_get_orientation_swap) &&
      find(handle, "vips_thumbnail_buffer", vips.thumbnail_buffer) &&
      find(handle, "vips_colourspace", vips.colourspace) && find(handle, "vips_cast_uchar", vips.cast_uchar) &&
      find(handle, "vips_region_new", vips.region_new) && find(handle, "vips_region_prepare", vips.region_prepare);
  // The ABI check VIPS_INIT makes: the structs in the headers must match the library's.
  if (!complete || version(3) - version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
    vipsLog.warning(complete ? "libvips has another ABI than the one built against; its formats will not show"
                            : "libvips lacks a function the loader needs; its formats will not show");
    dlclose(handle);
    return nullptr;
  }
  if (init("liftwright")) vips.error_clear();
  // Loaders libvips marks untrusted (ImageMagick, PDF, ...) are not meant for downloads.
  blockUntrusted(TRUE);
  // Each picture runs on one thread; the loader spreads pictures over the cores instead,
  // which scales better for small images.
  concurrency(1);
  // The loader keeps its own caches.
  cacheMax(0);
  // The handle stays open for the life of the process: libvips cannot be shut down and reloaded.
  return &vips;
}

}  // namespace

const VipsLibrary* vipsLibrary() {
  static const VipsLibrary* const library = open();
  return library;
}

}  // namespace imageloader
