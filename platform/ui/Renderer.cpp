/*
 * Sizes a canvas, walks the laid-out nodes to paint them through cairo, and turns the result into
 * a bitmap, PNG bytes or SVG text. The pixel outputs share renderSurface, which draws into a
 * per-thread buffer that the next frame overwrites, so they copy or encode the rows before
 * returning. SVG skips that buffer and gathers cairo's stream in a string, under the same size
 * limits and through the same paint function. Drawing code works in points; the scale set at the
 * start of paint turns them into pixels.
 */
#include "platform/ui/Renderer.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/imageio/PNGEncoder.h"
#include "platform/ui/LayoutNode.h"

namespace ui {
namespace {

using namespace detail;

// The phone's continuous corner: the curve starts about 1.53 radii before the corner and bends
// in gradually, without the kink where a circular arc meets a straight edge. Points of one
// corner in radii, measured back along the incoming edge (a) and along the outgoing edge (b).
struct CornerPoint {
  double a, b;
};
// The largest offset in the table below, so dividing by it limits the radius to what an edge can
// hold.
constexpr double cornerReach = 1.52866483;
// continuousRoundedRect relies on these positions: 0 starts the corner, 1 to 3 are the first
// cubic, 4 ends the short line, 5 to 7 and 8 to 10 are the other cubics.
constexpr CornerPoint cornerCurve[] = {
    // start on the incoming edge, then cubic segments (two control points and an end)
    {1.52866471, 0.00000000}, {1.08849323, 0.00000000}, {0.86840689, 0.00000000},
    {0.66993427, 0.06549600}, {0.63149399, 0.07491100},  // a short line
    {0.39719809, 0.16022200}, {0.16022200, 0.39719809}, {0.07491176, 0.63149399},
    {0.00000000, 0.86840701}, {0.00000000, 1.08849299}, {0.00000000, 1.52866483},
};

void continuousRoundedRect(cairo_t* cr, const Rect& r, double radius) {
  // A corner uses up cornerReach radii of both its edges, so the shorter side must hold two of
  // them. A 100 by 40 rectangle allows at most 20 / 1.5287, about 13.1, however large a radius was
  // asked for.
  radius = std::min(radius, std::min(r.size.width, r.size.height) / 2 / cornerReach);
  struct Corner {
    Point at;
    Point back;  // unit vector from the corner back along the incoming edge
    Point out;   // unit vector from the corner along the outgoing edge
  };
  // Clockwise on screen, as y grows downward. The order matters: one corner's outgoing edge is the
  // next one's incoming edge, so the line that begins a corner also draws the straight edge
  // leading to it.
  const Corner corners[] = {
      {{r.maxX(), r.minY()}, {-1, 0}, {0, 1}},
      {{r.maxX(), r.maxY()}, {0, -1}, {-1, 0}},
      {{r.minX(), r.maxY()}, {1, 0}, {0, -1}},
      {{r.minX(), r.minY()}, {0, 1}, {1, 0}},
  };
  // Turns a table point into canvas coordinates. At the top right corner, a moves left and b moves
  // down, both multiplied by the radius.
  auto point = [&](const Corner& c, CornerPoint p) {
    return Point{c.at.x + (p.a * c.back.x + p.b * c.out.x) * radius,
                 c.at.y + (p.a * c.back.y + p.b * c.out.y) * radius};
  };
  // Without a current point the first cairo_line_to acts as a move, so nothing drawn earlier gets
  // joined to this outline.
  cairo_new_sub_path(cr);
  for (const Corner& corner : corners) {
    Point start = point(corner, cornerCurve[0]);
    cairo_line_to(cr, start.x, start.y);
    auto curve = [&](int i) {
      Point c1 = point(corner, cornerCurve[i]), c2 = point(corner, cornerCurve[i + 1]),
            end = point(corner, cornerCurve[i + 2]);
      cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
    };
    curve(1);
    Point line = point(corner, cornerCurve[4]);
    cairo_line_to(cr, line.x, line.y);
    curve(5);
    curve(8);
  }
  // Closing supplies the top edge, from the end of the top left corner to the start of the top
  // right one.
  cairo_close_path(cr);
}

void circularRoundedRect(cairo_t* cr, const Rect& r, double radius) {
  radius = std::clamp(radius, 0.0, std::min(r.size.width, r.size.height) / 2);
  cairo_new_sub_path(cr);
  // Angles grow clockwise because y points down, so -pi/2 to 0 is the top right corner. cairo_arc
  // first draws a line from the current point to its own start, which gives the straight edges
  // between corners.
  cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Only adds the outline to the current path; the caller then clips, fills or strokes, and those
// cairo calls clear the path for the next shape. A capsule ignores cornerRadius and style and
// takes half the shorter side as its radius.
void shapePath(cairo_t* cr, const Shape& shape, const Rect& r) {
  switch (shape.kind) {
    case Shape::Kind::rectangle: cairo_rectangle(cr, r.minX(), r.minY(), r.size.width, r.size.height); break;
    case Shape::Kind::capsule: circularRoundedRect(cr, r, std::min(r.size.width, r.size.height) / 2); break;
    case Shape::Kind::roundedRectangle:
      if (shape.cornerRadius <= 0)
        cairo_rectangle(cr, r.minX(), r.minY(), r.size.width, r.size.height);
      else if (shape.style == RoundedCornerStyle::continuous)
        continuousRoundedRect(cr, r, shape.cornerRadius);
      else
        circularRoundedRect(cr, r, shape.cornerRadius);
      break;
  }
}

// Paints positioned nodes recursively, taking frames, text boxes and environment as layout left
// them. It borrows the cairo context, and whoever calls draw must hold the font engine's mutex, as
// paint does.
class Painter {
 public:
  Painter(cairo_t* cr, ColorScheme scheme) : cr_(cr), scheme_(scheme) {}

  // Sets the source colour and tells whether painting is worthwhile: false for a name that does
  // not resolve and for zero alpha. With no colour given it falls back to Color::primary.
  bool setColor(const std::optional<Color>& color) {
    const Color& chosen = color ? *color : Color::primary;
    auto rgba = chosen.resolve(scheme_);
    if (!rgba) {
      warnOnce("no colour named \"" + chosen.name() + "\" in the asset catalogue");
      return false;
    }
    cairo_set_source_rgba(cr_, rgba->red, rgba->green, rgba->blue, rgba->alpha);
    return rgba->alpha > 0;
  }

  void draw(const LayoutNode& node) {
    const Rect& frame = node.frame;
    if (auto* modified = node.as<ModifiedContent>()) {
      // The modifier's own view is children[1] and its content comes first in the list. Drawing a
      // background before the content and an overlay after it is what stacks them; the remaining
      // modifiers add nothing here beyond a clip.
      if (std::holds_alternative<modifier::Background>(modified->modifier)) draw(*node.children[1]);
      if (auto* clip = std::get_if<modifier::ClipShape>(&modified->modifier)) {
        // A cairo clip can only shrink, so save and restore confine it to this content; otherwise
        // siblings drawn later would be cut as well. Nested clips intersect.
        cairo_save(cr_);
        shapePath(cr_, clip->shape, frame);
        cairo_clip(cr_);
        draw(*node.children.front());
        cairo_restore(cr_);
      } else {
        draw(*node.children.front());
      }
      if (std::holds_alternative<modifier::Overlay>(modified->modifier)) draw(*node.children[1]);
    } else if (node.as<TextContent>()) {
      // The colour is tried last, so text that draws nothing logs no missing colour.
      if (!node.textBox || node.text.empty() || !setColor(node.environment.foreground)) return;
      // Pango puts the layout's own top left at the current point, so the box's offset within it
      // is taken off. With a frame at x 20 and an offset of 3, the layout starts at 17.
      cairo_move_to(cr_, frame.origin.x - node.textBox->offset.x, frame.origin.y - node.textBox->offset.y);
      pango_cairo_show_layout(cr_, node.textBox->layout);
    } else if (node.as<ImageContent>()) {
      const auto* glyph = node.textBox.get();
      // These checks guard the divisions below. An empty glyph box would give an infinite scale,
      // and an empty frame a zero one, which puts the cairo context into an error state where
      // later drawing does nothing.
      if (!glyph || glyph->size.width <= 0 || glyph->size.height <= 0) return;
      if (frame.size.width <= 0 || frame.size.height <= 0 || !setColor(node.environment.foreground)) return;
      // The symbol's em box is stretched onto the frame; layout already kept its aspect when asked.
      cairo_save(cr_);
      cairo_translate(cr_, frame.origin.x, frame.origin.y);
      // Once scaled, the offset below is in the glyph's own units and shrinks with it. A frame 24
      // wide over a glyph box 120 wide scales by 0.2.
      cairo_scale(cr_, frame.size.width / glyph->size.width, frame.size.height / glyph->size.height);
      cairo_move_to(cr_, -glyph->offset.x, -glyph->offset.y);
      pango_cairo_show_layout(cr_, glyph->layout);
      cairo_restore(cr_);
    } else if (auto* shape = node.as<ShapeContent>()) {
      if (!setColor(shape->fill ? shape->fill : node.environment.foreground)) return;
      if (shape->borderWidth) {
        // Stroked on a path half the line inside the frame, so the whole line stays within it.
        const double half = *shape->borderWidth / 2;
        // A frame that leaves no room between opposite sides of the line draws no border at all.
        if (half <= 0 || frame.size.width <= 2 * half || frame.size.height <= 2 * half) return;
        Shape inner = shape->shape;
        // The radius shrinks with the inset so that the line's outer edge follows the frame's
        // corner. A 2 point border of radius 10 on a 100 by 40 frame is stroked at radius 9 on 98
        // by 38.
        inner.cornerRadius = std::max(0.0, inner.cornerRadius - half);
        shapePath(cr_, inner,
                  Rect{{frame.origin.x + half, frame.origin.y + half},
                       {frame.size.width - 2 * half, frame.size.height - 2 * half}});
        cairo_set_line_width(cr_, *shape->borderWidth);
        cairo_stroke(cr_);
        return;
      }
      shapePath(cr_, shape->shape, frame);
      cairo_fill(cr_);
    } else if (auto* color = node.as<ColorContent>()) {
      if (!setColor(color->color)) return;
      cairo_rectangle(cr_, frame.minX(), frame.minY(), frame.size.width, frame.size.height);
      cairo_fill(cr_);
    } else {
      // Nodes without a look of their own show their children in order, so later ones cover
      // earlier ones.
      for (const LayoutNode* child : node.children) draw(*child);
    }
  }

 private:
  cairo_t* cr_;
  ColorScheme scheme_;
};

std::pair<int, int> canvasSize(const LayoutTree& tree, double scale) {
  // The negated comparison refuses NaN along with zero and negative scales.
  if (!(scale > 0) || !std::isfinite(scale)) throw std::invalid_argument("render scale must be positive");
  auto pixels = [&](double points) {
    // The small allowance keeps rounding noise from adding a pixel: 187.0000000001 stays 187,
    // while 62.5 points at scale 3 make 187.5 and become 188. The limit is tested before the cast
    // to int, which is undefined for NaN or values out of range.
    double value = std::ceil(points * scale - 1e-6);
    if (!(value <= 16384)) throw std::invalid_argument("render would be wider or taller than 16384 pixels");
    return std::max(1, static_cast<int>(value));
  };
  const int width = pixels(tree.size().width), height = pixels(tree.size().height);
  // Both limits are inclusive: 16384 by 4096 is exactly 64 << 20 pixels and passes.
  if (static_cast<long long>(width) * height > 64ll << 20)
    throw std::invalid_argument("render would exceed 64 megapixels");
  return {width, height};
}

// Leaves its scale and clip on the context, so a context serves for one paint only.
void paint(cairo_t* cr, const LayoutTree& tree, const RenderOptions& options) {
  cairo_scale(cr, options.scale, options.scale);
  Painter painter(cr, tree.colorScheme());
  // Clipping comes before the background, or the background would fill the whole canvas instead of
  // the shape.
  if (options.canvasShape) {
    shapePath(cr, *options.canvasShape, Rect{{0, 0}, tree.size()});
    cairo_clip(cr);
  }
  if (options.background && painter.setColor(options.background)) cairo_paint(cr);
  // Held for the whole walk, since text and symbol nodes anywhere in the tree call pango.
  std::lock_guard lock(tree.state().fonts->engine().mutex());
  painter.draw(*tree.state().rootNode);
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Draws into pixels kept for the thread's next frame: a fresh 2.4 MB canvas each frame costs
// more in page faults than the drawing itself.
Surface renderSurface(const LayoutTree& tree, const RenderOptions& options) {
  // The returned surface borrows this buffer without owning it. A second call on the same thread
  // clears or reallocates it, so only one such surface may be in use per thread.
  thread_local std::vector<std::uint32_t> canvas;
  auto [width, height] = canvasSize(tree, options.scale);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  // Stride counts bytes and a pixel is one 4-byte word. Both branches below zero this many words,
  // or the last frame would show through transparent areas.
  const std::size_t words = static_cast<std::size_t>(stride / 4) * height;
  // One outsized frame should not pin its memory for the rest of the thread's life.
  if (canvas.size() < words || canvas.size() > 4 * words)
    canvas.assign(words, 0u);
  else
    std::fill_n(canvas.begin(), words, 0u);
  Surface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(canvas.data()),
                                                      CAIRO_FORMAT_ARGB32, width, height, stride),
                  cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  paint(cr, tree, options);
  cairo_destroy(cr);
  // The callers read the pixels directly, so pending drawing has to reach the buffer first.
  cairo_surface_flush(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("drawing failed: ") +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  return surface;
}

const std::uint32_t* row(cairo_surface_t* surface, int y) {
  // Stride is in bytes, so the row offset is added before the cast to words.
  return reinterpret_cast<const std::uint32_t*>(
      cairo_image_surface_get_data(surface) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface));
}

// cairo keeps premultiplied ARGB in native-endian words; PNG wants straight RGB(A) bytes.
void straightRow(const std::uint32_t* in, int width, std::uint8_t* out, bool alpha) {
  // Alpha is simply dropped here, which is right only for opaque rows, where premultiplied and
  // straight colours are equal.
  if (!alpha) {
    for (int x = 0; x < width; ++x, out += 3) {
      const std::uint32_t p = in[x];
      out[0] = static_cast<std::uint8_t>(p >> 16), out[1] = static_cast<std::uint8_t>(p >> 8),
      out[2] = static_cast<std::uint8_t>(p);
    }
    return;
  }
  // Opaque and empty pixels only change byte order; the few translucent ones (antialiased
  // edges) are divided out afterwards.
  bool translucent = false;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = in[x], a = p >> 24;
    // Green and alpha stay put while red and blue trade places: 0xFF112233 becomes 0xFF332211,
    // stored on a little-endian machine as 11 22 33 FF.
    const std::uint32_t rgba = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);  // bytes R G B A
    std::memcpy(out + 4 * x, &rgba, 4);
    // The subtraction is unsigned, so alpha 0 wraps to a huge number and 255 gives 254; both fail
    // the test, and only 1 to 254 pass.
    translucent |= a - 1 < 254;
  }
  if (!translucent) return;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t a = in[x] >> 24;
    if (a == 0 || a == 0xFF) continue;
    for (int c = 0; c < 3; ++c) {
      std::uint8_t& channel = out[4 * x + c];
      // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
      // premultiplied channel is at most its alpha, so the result stays within 255.
      channel = static_cast<std::uint8_t>((channel * 255u + a / 2) / a);
    }
  }
}

bool opaque(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* pixels = row(surface, y);
    std::uint32_t all = 0xFFFFFFFF;
    // ANDing the row keeps the top byte at 0xFF only if every pixel in it has full alpha.
    for (int x = 0; x < width; ++x) all &= pixels[x];
    if ((all >> 24) != 0xFF) return false;
  }
  return true;
}

// cairo numbers its surfaces process-wide; number them per document so that the same tree
// gives the same SVG however many were drawn before.
std::string renumberSurfaces(const std::string& svg) {
  std::string out;
  out.reserve(svg.size());
  std::map<std::string, std::string> numbers;
  const std::string_view prefixes[] = {"id=\"surface", "#surface"};
  std::size_t at = 0;
  while (at < svg.size()) {
    std::size_t next = std::string::npos;
    std::string_view prefix;
    for (auto candidate : prefixes) {
      auto found = svg.find(candidate, at);
      // A prefix that is not found yields npos, which cannot be less than next, so the nearest
      // real match wins.
      if (found < next) next = found, prefix = candidate;
    }
    if (next == std::string::npos) break;
    std::size_t digits = next + prefix.size(), end = digits;
    while (end < svg.size() && std::isdigit(static_cast<unsigned char>(svg[end]))) ++end;
    out.append(svg, at, digits - at);
    // The new number is worked out before the insertion, so the first surface gets 1. A number
    // seen again keeps its entry, so a definition and its references still match: surface57 and
    // surface61 become 1 and 2 throughout.
    auto [entry, added] = numbers.try_emplace(svg.substr(digits, end - digits), std::to_string(numbers.size() + 1));
    out += entry->second;
    at = end;
  }
  out.append(svg, at, std::string::npos);
  return out;
}

}  // namespace

Bitmap renderBitmap(const LayoutTree& tree, const RenderOptions& options) {
  Surface surface = renderSurface(tree, options);
  Bitmap bitmap;
  bitmap.width = cairo_image_surface_get_width(surface.get());
  bitmap.height = cairo_image_surface_get_height(surface.get());
  bitmap.channels = 4;
  bitmap.pixels.resize(bitmap.rowBytes() * bitmap.height);
  for (int y = 0; y < bitmap.height; ++y)
    straightRow(row(surface.get(), y), bitmap.width, &bitmap.pixels[bitmap.rowBytes() * y], true);
  return bitmap;
}

std::string renderPNG(const LayoutTree& tree, const RenderOptions& options) {
  Surface surface = renderSurface(tree, options);
  const int width = cairo_image_surface_get_width(surface.get());
  // One answer sets both the PNG's channel count and the bytes straightRow writes per pixel; the
  // two must agree.
  const bool alpha = !opaque(surface.get());
  return imageio::writePNG(width, cairo_image_surface_get_height(surface.get()), alpha,
                           [&](int y, std::uint8_t* out) { straightRow(row(surface.get(), y), width, out, alpha); });
}

std::string renderSVG(const LayoutTree& tree, const RenderOptions& options) {
  auto [width, height] = canvasSize(tree, options.scale);
  // Declared before the surface so that it is destroyed after it, because cairo may still write to
  // it while the surface is being closed.
  std::string svg;
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  Surface surface(cairo_svg_surface_create_for_stream(write, &svg, width, height), cairo_surface_destroy);
  cairo_svg_surface_restrict_to_version(surface.get(), CAIRO_SVG_VERSION_1_1);
  cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface.get());
  paint(cr, tree, options);
  cairo_destroy(cr);
  // Finishing sends the rest of the document through write; before this the string may be
  // incomplete.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("drawing failed: ") +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  return renumberSurfaces(svg);
}

std::string encodePNG(const Bitmap& bitmap) {
  if (bitmap.channels != 4 || !bitmap.isWellFormed() || bitmap.pixels.size() != bitmap.rowBytes() * bitmap.height)
    throw std::invalid_argument("bitmap size does not match its pixels");
  bool alpha = false;
  // Alpha is the fourth byte of a pixel, and the scan stops at the first one that is not opaque.
  for (std::size_t i = 3; i < bitmap.pixels.size() && !alpha; i += 4) alpha = bitmap.pixels[i] != 0xFF;
  if (alpha) return imageio::encodePNG(bitmap);
  const std::size_t stride = bitmap.rowBytes();
  return imageio::writePNG(bitmap.width, bitmap.height, false, [&](int y, std::uint8_t* out) {
    // Channels are already straight, so leaving out alpha is a plain copy of three bytes out of
    // four.
    const std::uint8_t* in = &bitmap.pixels[stride * y];
    for (int x = 0; x < bitmap.width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
  });
}

}  // namespace ui
