#include "platform/imageloader/VipsLibrary.h"

#include <string>

#include "platform/os/DynamicLibrary.h"
#include "platform/os/Logger.h"

namespace imageloader {
namespace {

constexpr os::Logger vipsLog("imageloader");

const VipsLibrary* openVips() {
  // Its symbols (and GLib's) stay out of the global namespace of the app.
  static os::DynamicLibrary library("libvips.so.42");
  if (!library.isOpen()) {
    vipsLog.warning("libvips cannot be loaded; WebP, GIF, TIFF, HEIF and CMYK JPEG images will not show: " +
                    library.error());
    return nullptr;
  }
  static VipsLibrary vips;
  decltype(&vips_version) version = nullptr;
  decltype(&vips_init) init = nullptr;
  decltype(&vips_block_untrusted_set) blockUntrusted = nullptr;
  decltype(&vips_concurrency_set) concurrency = nullptr;
  decltype(&vips_cache_set_max) cacheMax = nullptr;
  const bool complete =
      library.find("vips_version", version) && library.find("vips_init", init) &&
      library.find("vips_block_untrusted_set", blockUntrusted) && library.find("vips_concurrency_set", concurrency) &&
      library.find("vips_cache_set_max", cacheMax) && library.find("vips_error_clear", vips.error_clear) &&
      library.find("g_object_unref", vips.object_unref) &&
      library.find("vips_foreign_find_load_buffer", vips.foreign_find_load_buffer) &&
      library.find("vips_image_new_from_buffer", vips.image_new_from_buffer) &&
      library.find("vips_image_get_width", vips.image_get_width) &&
      library.find("vips_image_get_height", vips.image_get_height) &&
      library.find("vips_image_get_bands", vips.image_get_bands) &&
      library.find("vips_image_get_format", vips.image_get_format) &&
      library.find("vips_image_get_interpretation", vips.image_get_interpretation) &&
      library.find("vips_image_get_orientation", vips.image_get_orientation) &&
      library.find("vips_image_get_orientation_swap", vips.image_get_orientation_swap) &&
      library.find("vips_thumbnail_buffer", vips.thumbnail_buffer) &&
      library.find("vips_colourspace", vips.colourspace) && library.find("vips_cast_uchar", vips.cast_uchar) &&
      library.find("vips_region_new", vips.region_new) && library.find("vips_region_prepare", vips.region_prepare);
  // The ABI check VIPS_INIT makes: the structs in the headers must match the library's.
  if (!complete || version(3) - version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
    vipsLog.warning(complete ? "libvips has another ABI than the one built against; its formats will not show"
                             : "libvips lacks a function the loader needs; its formats will not show");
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
  // The library stays open for the life of the process: libvips cannot be shut down and reloaded.
  return &vips;
}

}  // namespace

const VipsLibrary* vipsLibrary() {
  static const VipsLibrary* const library = openVips();
  return library;
}

}  // namespace imageloader
