#pragma once
// libvips, opened on first need. The app's start-up must not load libvips and the ~60 libraries
// it pulls in (pango, cairo, librsvg, ...) for the few formats only it reads (WebP, GIF, TIFF,
// HEIF, CMYK JPEG); so nothing links it, and the functions used are looked up once into this
// table. The headers serve only for the types. Private to platform/imageloader.

#include <vips/vips.h>

namespace imageloader {

struct VipsLibrary {
  decltype(&vips_error_clear) error_clear;
  decltype(&g_object_unref) object_unref;
  decltype(&vips_foreign_find_load_buffer) foreign_find_load_buffer;
  decltype(&vips_image_new_from_buffer) image_new_from_buffer;
  decltype(&vips_image_get_width) image_get_width;
  decltype(&vips_image_get_height) image_get_height;
  decltype(&vips_image_get_bands) image_get_bands;
  decltype(&vips_image_get_format) image_get_format;
  decltype(&vips_image_get_interpretation) image_get_interpretation;
  decltype(&vips_image_get_orientation) image_get_orientation;
  decltype(&vips_image_get_orientation_swap) image_get_orientation_swap;
  decltype(&vips_thumbnail_buffer) thumbnail_buffer;
  decltype(&vips_colourspace) colourspace;
  decltype(&vips_cast_uchar) cast_uchar;
  decltype(&vips_region_new) region_new;
  decltype(&vips_region_prepare) region_prepare;
};

// The library, opened and set up once per process (untrusted loaders blocked, one thread per
// picture, no operation cache); nullptr, after one warning, when it cannot be opened.
const VipsLibrary* vipsLibrary();

}  // namespace imageloader
