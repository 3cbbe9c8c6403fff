/*
 * Scales pictures and turns them upright. resample() has makeTaps() work out the filter weights
 * for each axis, finds the part of the source those weights touch, and passes it to
 * resampleRows(), which blends source rows into one line of floats and that line into output
 * bytes. RGB is read straight from the source, while RGBA goes through a premultiplied float copy
 * and is divided back at the end. orient() does no blending: it copies each pixel from its stored
 * place. Sizes and scales must be positive.
 */
#include "platform/imageloader/BitmapDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace imageloader {
namespace {

// For each output pixel along one axis: the first source pixel it reads and the weights of the
// `count` pixels from there, normalised to 1 (stored `stride` apart).
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;
  int stride = 0;
};

// `support` is half the triangle's width in source pixels: 1 when enlarging, 1 / k when shrinking,
// so that every source pixel under an output pixel counts. With k = 0.5 it is 2, and the stride is
// 5.
Taps makeTaps(int outSize, int inSize, double k, double offset) {
  const double support = std::max(1.0, 1.0 / k);
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(outSize);
  taps.count.resize(outSize);
  taps.weights.assign(static_cast<std::size_t>(outSize) * taps.stride, 0.0f);
  for (int o = 0; o < outSize; ++o) {
    // Maps the middle of the output pixel back to the source, where pixel i is centred on i. With
    // k = 0.5 and offset 0, output pixel 0 lands at 0.5, halfway between source pixels 0 and 1.
    const double centre = (o + 0.5 + offset) / k - 0.5;
    // The + 1 here and the - 1 below leave out pixels exactly `support` away, whose weight is
    // zero. In the same example the range -1 to 2 is cut to 0 to 2 at the border, with weights
    // 0.75, 0.75 and 0.25.
    int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
    int hi = std::min({inSize - 1, static_cast<int>(std::ceil(centre + support)) - 1, lo + taps.stride - 1});
    float* w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double weight = std::max(0.0, 1.0 - std::abs(i - centre) / support);
      w[i - lo] = static_cast<float>(weight);
      sum += weight;
    }
    if (sum <= 0) {
      // Past the picture's edge: repeat the nearest pixel.
      lo = hi = std::clamp(static_cast<int>(std::lround(centre)), 0, inSize - 1);
      w[0] = 1.0f;
      sum = 1;
    }
    // Trim zero weights at both ends: they would only cost time.
    int skip = 0;
    while (lo + skip < hi && w[skip] == 0.0f) ++skip;
    int count = hi - lo + 1 - skip;
    while (count > 1 && w[skip + count - 1] == 0.0f) --count;
    // Dividing by the sum actually gathered keeps border pixels, which lose some taps, as bright
    // as the rest: 0.75, 0.75, 0.25 over 1.75 become about 0.43, 0.43, 0.14. Going upward lets the
    // weights shift down in place, since each is read before it is overwritten.
    for (int i = 0; i < count; ++i) w[i] = static_cast<float>(w[skip + i] / sum);
    std::fill(w + count, w + taps.stride, 0.0f);
    taps.first[o] = lo + skip;
    taps.count[o] = count;
  }
  return taps;
}

// Adding a half makes the truncating cast round to nearest, and the clamp must come before the
// cast because converting an out-of-range float is undefined: 99.6 gives 100, 300 gives 255.
std::uint8_t toByte(float value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f)); }

// Vertical pass first, a row at a time over just the columns the output reads: its inner loop
// runs along contiguous memory and vectorises. The horizontal pass then works on one short row.
template <int channels, typename Sample>
void resampleRows(const Sample* firstRow, int firstRowIndex, std::size_t rowStride, const Taps& columns,
                  const Taps& rows, int colLo, int colHi, Bitmap& result) {
  // colHi is exclusive, and line[0] stands for source column colLo, so column indexes below are
  // shifted by colLo.
  const std::size_t span = static_cast<std::size_t>(colHi - colLo) * channels;
  std::vector<float> line(span);
  for (int y = 0; y < result.height; ++y) {
    std::fill(line.begin(), line.end(), 0.0f);
    const float* wy = &rows.weights[static_cast<std::size_t>(y) * rows.stride];
    for (int t = 0; t < rows.count[y]; ++t) {
      // `firstRow` points at source row firstRowIndex, which is 0 for a whole picture and rowLo
      // for the premultiplied copy. rowStride counts samples, not bytes.
      const Sample* in =
          firstRow + static_cast<std::size_t>(rows.first[y] + t - firstRowIndex) * rowStride + colLo * channels;
      const float w = wy[t];
      float* out = line.data();
      for (std::size_t i = 0; i < span; ++i) out[i] += w * static_cast<float>(in[i]);
    }
    std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * result.rowBytes();
    for (int x = 0; x < result.width; ++x) {
      const float* wx = &columns.weights[static_cast<std::size_t>(x) * columns.stride];
      const float* p = &line[static_cast<std::size_t>(columns.first[x] - colLo) * channels];
      float acc[channels] = {};
      for (int t = 0; t < columns.count[x]; ++t, p += channels)
        for (int c = 0; c < channels; ++c) acc[c] += wx[t] * p[c];
      if constexpr (channels == 4) {
        // Colours arrive multiplied by alpha / 255, while alpha itself stays on the 0 to 255
        // scale. Colour 200 at alpha 128 is carried as about 100.4, and 255 / 128 brings it back
        // to 200. Zero alpha gives black instead of a division by zero.
        const float unpremultiply = acc[3] > 0 ? 255.0f / acc[3] : 0.0f;
        for (int c = 0; c < 3; ++c) out[x * 4 + c] = toByte(acc[c] * unpremultiply);
        out[x * 4 + 3] = toByte(acc[3]);
      } else {
        for (int c = 0; c < channels; ++c) out[x * channels + c] = toByte(acc[c]);
      }
    }
  }
}

}  // namespace

Bitmap resample(const Bitmap& source, int width, int height, double kx, double ky, double offsetX, double offsetY) {
  const Taps columns = makeTaps(width, source.width, kx, offsetX);
  const Taps rows = makeTaps(height, source.height, ky, offsetY);
  // The range starts inside out, so the first output pixel sets both ends. A narrow crop of a wide
  // picture then blends only the columns it needs.
  int colLo = source.width, colHi = 0;
  for (int x = 0; x < width; ++x) {
    colLo = std::min(colLo, columns.first[x]);
    colHi = std::max(colHi, columns.first[x] + columns.count[x]);
  }
  Bitmap result{width, height, source.channels,
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * source.channels)};
  if (source.channels == 3) {
    resampleRows<3>(source.pixels.data(), 0, source.rowBytes(), columns, rows, colLo, colHi, result);
    return result;
  }
  // Alpha is premultiplied first, so that transparent pixels lend no colour to their neighbours.
  int rowLo = source.height, rowHi = 0;
  for (int y = 0; y < height; ++y) {
    rowLo = std::min(rowLo, rows.first[y]);
    rowHi = std::max(rowHi, rows.first[y] + rows.count[y]);
  }
  // Holds just the rows that are read, but at full source width, so column indexes stay those of
  // the source. Columns outside colLo to colHi stay zero and are not read.
  std::vector<float> premultiplied(static_cast<std::size_t>(source.width) * 4 * (rowHi - rowLo));
  for (int y = rowLo; y < rowHi; ++y) {
    const std::uint8_t* in = source.pixels.data() + static_cast<std::size_t>(y) * source.rowBytes();
    float* out = &premultiplied[static_cast<std::size_t>(y - rowLo) * source.width * 4];
    for (int x = colLo; x < colHi; ++x) {
      const float alpha = in[x * 4 + 3] * (1.0f / 255.0f);
      for (int c = 0; c < 3; ++c) out[x * 4 + c] = in[x * 4 + c] * alpha;
      out[x * 4 + 3] = in[x * 4 + 3];
    }
  }
  resampleRows<4>(premultiplied.data(), rowLo, static_cast<std::size_t>(source.width) * 4, columns, rows, colLo, colHi,
                  result);
  return result;
}

Bitmap orient(Bitmap source, int orientation) {
  // Orientation 1 is already upright; values outside EXIF's range are treated the same way and
  // leave the picture unchanged.
  if (orientation < 2 || orientation > 8) return source;
  const int w = source.width, h = source.height, channels = source.channels;
  // Orientations 5 to 8 exchange the axes, so a 4 × 3 source becomes 3 × 4.
  const bool swaps = orientation >= 5;
  Bitmap result{swaps ? h : w, swaps ? w : h, channels, std::vector<std::uint8_t>(source.pixels.size())};
  for (int y = 0; y < result.height; ++y) {
    std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * result.rowBytes();
    for (int x = 0; x < result.width; ++x) {
      // The stored pixel that shows at (x, y) once the picture is upright.
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4: sy = h - 1 - y; break;
        case 5:
          sx = y;
          sy = x;
          break;
        // A quarter turn clockwise: in a 4 × 3 source the upright corner (0, 0) comes from stored
        // (0, 2), the bottom left.
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        // A quarter turn the other way: (0, 0) comes from stored (3, 0), the top right.
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      // The index relies on rows without padding. The cast comes before the multiplication, so
      // large pictures do not overflow int.
      std::memcpy(out + x * channels, source.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * channels,
                  channels);
    }
  }
  return result;
}

}  // namespace imageloader
