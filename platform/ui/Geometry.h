/*
 * Small value types that describe positions, sizes, edges and alignments. They hold no shared
 * state, and apart from EdgeSet their fields are open to direct use. Sides are named leading and
 * trailing instead of left and right. Comparisons are memberwise, with lengths compared exactly
 * and without a tolerance.
 */
#pragma once
// Points, sizes and proposals of the layout pass. All lengths are in points.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace ui {

// Greater than greatestFiniteMagnitude, so the two do not compare equal. Subtracting infinity from
// itself gives NaN, so code should test for it before doing arithmetic on an offer.
inline constexpr double infinity = std::numeric_limits<double>::infinity();
// What the phone's code writes as `.greatestFiniteMagnitude`.
inline constexpr double greatestFiniteMagnitude = std::numeric_limits<double>::max();

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The far edges are computed from origin and size: an origin x of 10 and a width of 30 give maxX
// 40. A negative width is not normalised and would put maxX below minX.
struct Rect {
  Point origin;
  Size size;
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What a parent offers a child along each axis: a length, infinity (take what you like), or
// nothing (your ideal size).
struct ProposedSize {
  // An empty optional is not the same as 0, which is a real length on offer.
  std::optional<double> width;
  std::optional<double> height;
  friend bool operator==(const ProposedSize&, const ProposedSize&) = default;
};

enum class Axis { horizontal, vertical };

// Each edge is a separate bit, so that EdgeSet can combine them in one byte; a new edge needs the
// next power of two.
enum class Edge : std::uint8_t { top = 1, leading = 2, bottom = 4, trailing = 8 };

class EdgeSet {
 public:
  // Deliberately usable as a conversion, so a single Edge can be passed where a set is expected.
  constexpr EdgeSet(Edge edge) : bits_(static_cast<std::uint8_t>(edge)) {}
  constexpr EdgeSet(std::initializer_list<Edge> edges) {
    // Starts from bits_ = 0 and adds each edge with OR, so repeats change nothing: leading and
    // trailing give 2 | 8 = 10, and all four give 15.
    for (Edge edge : edges) bits_ |= static_cast<std::uint8_t>(edge);
  }
  static constexpr EdgeSet all() { return {Edge::top, Edge::leading, Edge::bottom, Edge::trailing}; }
  static constexpr EdgeSet horizontal() { return {Edge::leading, Edge::trailing}; }
  static constexpr EdgeSet vertical() { return {Edge::top, Edge::bottom}; }

  constexpr bool contains(Edge edge) const { return bits_ & static_cast<std::uint8_t>(edge); }
  constexpr std::uint8_t bits() const { return bits_; }
  friend constexpr bool operator==(EdgeSet, EdgeSet) = default;

 private:
  constexpr EdgeSet() = default;
  std::uint8_t bits_ = 0;
};

struct EdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;

  static const Alignment center;
  static const Alignment leading;
  static const Alignment trailing;
  static const Alignment top;
  static const Alignment bottom;
  static const Alignment topLeading;
  static const Alignment topTrailing;
  static const Alignment bottomLeading;
  static const Alignment bottomTrailing;
  friend bool operator==(const Alignment&, const Alignment&) = default;
};

// Defined after the struct because a constexpr object needs a complete type, which Alignment is
// not inside its own body. Being inline, they can sit in a header that many sources include.
inline constexpr Alignment Alignment::center{HorizontalAlignment::center, VerticalAlignment::center};
inline constexpr Alignment Alignment::leading{HorizontalAlignment::leading, VerticalAlignment::center};
inline constexpr Alignment Alignment::trailing{HorizontalAlignment::trailing, VerticalAlignment::center};
inline constexpr Alignment Alignment::top{HorizontalAlignment::center, VerticalAlignment::top};
inline constexpr Alignment Alignment::bottom{HorizontalAlignment::center, VerticalAlignment::bottom};
inline constexpr Alignment Alignment::topLeading{HorizontalAlignment::leading, VerticalAlignment::top};
inline constexpr Alignment Alignment::topTrailing{HorizontalAlignment::trailing, VerticalAlignment::top};
inline constexpr Alignment Alignment::bottomLeading{HorizontalAlignment::leading, VerticalAlignment::bottom};
inline constexpr Alignment Alignment::bottomTrailing{HorizontalAlignment::trailing, VerticalAlignment::bottom};

}  // namespace ui
