#include "platform/ui/TextEngine.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui::detail {
namespace {

// Pango widths are ints in 1/1024 pt; wider than this is "unbounded" for any screen.
constexpr double widestLine = 1'000'000;

// Pango shapes the whole rest of a word again for every line it breaks the word at, so a word
// many lines long costs time in the square of its length. Such a word is cut into items of about
// this many characters, which keeps wrapping linear; shorter words lay out as before.
constexpr int longestUnbrokenItem = 64;

// Cuts every run of more than longestUnbrokenItem characters without a line break opportunity
// into items of about that length, at grapheme boundaries. Attribute ranges that restate a
// default (font fallback on) begin the items: every other cut opens or closes one. Pango leaves
// out the hyphen of a break at an item's end when it checks that the item fits, so a break at a
// cut inserts none: one cut line ends without a hyphen rather than overflowing by one.
void cutLongWords(const std::string& text, PangoLanguage* language, PangoAttrList* attributes) {
  const auto characters = static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  if (characters <= longestUnbrokenItem) return;
  std::vector<PangoLogAttr> breaks(static_cast<std::size_t>(characters) + 1);
  pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, language, breaks.data(),
                      static_cast<int>(breaks.size()));
  const char* start = text.data();
  std::vector<const char*> cuts;
  int sinceBreak = 0;
  const char* at = start;
  for (int i = 0; i < characters; ++i, at = g_utf8_next_char(at), ++sinceBreak) {
    const auto& position = breaks[static_cast<std::size_t>(i)];
    if (position.is_line_break) {
      sinceBreak = 0;
    } else if (sinceBreak >= longestUnbrokenItem && position.is_cursor_position) {
      cuts.push_back(at);
      sinceBreak = 0;
    }
  }
  auto index = [&](const char* position) { return static_cast<guint>(position - start); };
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (i % 2 == 0) {
      PangoAttribute* item = pango_attr_fallback_new(TRUE);
      item->start_index = index(cuts[i]);
      item->end_index = i + 1 < cuts.size() ? index(cuts[i + 1]) : PANGO_ATTR_INDEX_TO_TEXT_END;
      pango_attr_list_insert(attributes, item);
    }
    // The break must lie inside the range for pango to leave out its hyphen.
    PangoAttribute* noHyphen = pango_attr_insert_hyphens_new(FALSE);
    noHyphen->start_index = index(g_utf8_prev_char(cuts[i]));
    noHyphen->end_index = index(g_utf8_next_char(cuts[i]));
    pango_attr_list_insert(attributes, noHyphen);
  }
}

// Pango rounds each line's height to its unit: lines as tall as an offer may add up a little over it.
constexpr int heightSlack = 16;  // 1/64 pt

struct Extent {
  int height = 0;  // Pango units
  int top = 0;     // where the first line's box starts: above 0 when a glyph rises over it
  int lines = 0;
  int paragraphs = 0;   // each keeps a line whatever the limit
  int linesWithin = 0;  // lines whose bottom lies within the room asked about
};

Extent extent(PangoLayout* layout, double room) {
  Extent result;
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  result.height = logical.height;
  result.top = logical.y;
  PangoLayoutIter* line = pango_layout_get_iter(layout);
  do {
    ++result.lines;
    if (pango_layout_iter_get_line_readonly(line)->is_paragraph_start) ++result.paragraphs;
    PangoRectangle box;
    pango_layout_iter_get_line_extents(line, nullptr, &box);
    if (box.y + box.height - logical.y <= room + heightSlack) ++result.linesWithin;
  } while (pango_layout_iter_next_line(line));
  pango_layout_iter_free(line);
  return result;
}

void fitHeight(PangoLayout* layout, double height, PangoEllipsizeMode ellipsis, bool unwrapped) {
  const double room = std::clamp(height, 0.0, widestLine) * PANGO_SCALE;
  const Extent whole = extent(layout, room);
  if (whole.height <= room + heightSlack) return;
  if (unwrapped) {
    pango_layout_set_width(layout, static_cast<int>(widestLine * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  auto over = [&] {
    const Extent now = extent(layout, room);
    return now.height > room + heightSlack && now.lines > now.paragraphs;
  };
  // Pango measures the height from the top of the first line, which a tall glyph can lie below.
  const int limit = static_cast<int>(std::ceil(room + whole.top)) + heightSlack;
  pango_layout_set_height(layout, limit);
  pango_layout_set_ellipsize(layout, ellipsis);
  // Pango keeps to a height only when it cuts at the end, and judges the lines before they are
  // cut (the "…" can make the last one taller); a count of lines holds in every mode, for each
  // paragraph: fewer, until they fit.
  for (int keep = whole.linesWithin; over() && keep >= 1; --keep) pango_layout_set_height(layout, -keep);
  if (!over()) return;
  // Several paragraphs: cut at the end, and drop the last line until what is left fits.
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_height(layout, limit);
  for (int dropped = 0; over() && dropped < whole.lines; ++dropped) {
    PangoLayoutIter* line = pango_layout_get_iter(layout);
    PangoRectangle box{};
    do pango_layout_iter_get_line_extents(line, nullptr, &box);
    while (pango_layout_iter_next_line(line));
    pango_layout_iter_free(line);
    if (box.y <= 0) break;
    pango_layout_set_height(layout, box.y);
  }
}

}  // namespace

TextEngine::TextEngine(FcConfig* config) {
  fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!fontMap_) throw FontError("pango has no FreeType font map");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config);
  // One point is one unit of user space; the renderer scales the canvas, not the text.
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap_), 72);

  context_ = pango_font_map_create_context(fontMap_);
  // Unhinted outlines at unrounded positions: text lays out the same at every scale, so the
  // sizes measured here hold for the 3x drawing too, and renders repeat byte for byte.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context_, FALSE);
  pango_context_set_base_dir(context_, PANGO_DIRECTION_LTR);
}

TextEngine::~TextEngine() {
  g_object_unref(context_);
  // Cached fonts and fontsets refer back to the map; shutting it down breaks the cycle.
  pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fontMap_));
  g_object_unref(fontMap_);
}

PangoFontDescription* TextEngine::description(const std::string& family, int weight, double size) const {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, family.c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  return description;
}

std::shared_ptr<TextBox> TextEngine::layout(const std::string& text, const TextStyle& style,
                                            std::optional<double> width, std::optional<double> height) {
  auto box = std::make_shared<TextBox>(pango_layout_new(context_));
  PangoLayout* layout = box->layout;
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

  PangoFontDescription* font = description(style.face->family, style.face->weight, style.size);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  if (width && !std::isfinite(*width)) width.reset();
  // A line limit needs a width to cut against even when the text may be as wide as it likes.
  if (width || style.lineLimit) {
    double limit = std::clamp(width.value_or(widestLine), 0.0, widestLine);
    pango_layout_set_width(layout, static_cast<int>(std::floor(limit * PANGO_SCALE)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }

  PangoAttrList* attributes = pango_attr_list_new();
  if (style.monospacedDigits) pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum 1"));
  // Only a given width wraps; a line limit alone leaves a paragraph on one line.
  if (width) cutLongWords(text, pango_context_get_language(context_), attributes);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);

  const PangoEllipsizeMode ellipsis = style.truncation == TruncationMode::head     ? PANGO_ELLIPSIZE_START
                                      : style.truncation == TruncationMode::middle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                   : PANGO_ELLIPSIZE_END;
  if (style.lineLimit) {
    pango_layout_set_height(layout, -*style.lineLimit);
    pango_layout_set_ellipsize(layout, ellipsis);
  }
  // Offered less height than its lines take, a text keeps the lines that fit (pango keeps one a
  // paragraph at least) and cuts the last of them, as the phone does, instead of drawing past its
  // frame.
  if (height && std::isfinite(*height) && !text.empty())
    fitHeight(layout, *height, ellipsis, !width && !style.lineLimit);
  pango_layout_set_alignment(layout, style.alignment == TextAlignment::center     ? PANGO_ALIGN_CENTER
                                     : style.alignment == TextAlignment::trailing ? PANGO_ALIGN_RIGHT
                                                                                  : PANGO_ALIGN_LEFT);

  if (!text.empty()) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    box->size = {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
    box->offset = {static_cast<double>(logical.x) / PANGO_SCALE, static_cast<double>(logical.y) / PANGO_SCALE};
    box->lineCount = pango_layout_get_line_count(layout);
    box->truncated = pango_layout_is_ellipsized(layout);
  }
  return box;
}

std::pair<std::filesystem::path, std::string> TextEngine::match(const std::string& family, int weight) {
  PangoFontDescription* wanted = description(family, weight, 12);
  PangoFont* font = pango_font_map_load_font(fontMap_, context_, wanted);
  pango_font_description_free(wanted);
  if (!font) return {};
  std::pair<std::filesystem::path, std::string> found;
  if (PANGO_IS_FC_FONT(font)) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* file = nullptr;
    FcChar8* postscriptName = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
      found.first = reinterpret_cast<const char*>(file);
    if (FcPatternGetString(pattern, FC_POSTSCRIPT_NAME, 0, &postscriptName) == FcResultMatch)
      found.second = reinterpret_cast<const char*>(postscriptName);
  }
  g_object_unref(font);
  return found;
}

bool TextEngine::covers(const std::string& family, int weight, char32_t character) {
  PangoFontDescription* wanted = description(family, weight, 12);
  PangoFont* font = pango_font_map_load_font(fontMap_, context_, wanted);
  pango_font_description_free(wanted);
  if (!font) return false;
  bool has = pango_font_has_char(font, character);
  g_object_unref(font);
  return has;
}

}  // namespace ui::detail
