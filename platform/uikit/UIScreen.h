#pragma once
// The device's screen. The simulated phone has one, portrait, the size of a 6.1-inch iPhone.

#include "platform/uikit/CGGeometry.h"

namespace uikit {

class UIScreen {
 public:
  static const UIScreen& main();

  // In points, with the origin at the top left.
  CGRect bounds() const { return bounds_; }
  // Pixels per point.
  double scale() const { return scale_; }

 private:
  UIScreen(CGRect bounds, double scale) : bounds_(bounds), scale_(scale) {}

  CGRect bounds_;
  double scale_;
};

}  // namespace uikit
