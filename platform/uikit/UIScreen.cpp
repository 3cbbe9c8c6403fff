/*
 * Supplies the one shared screen: 393 by 852 points at scale 3, which makes 1179 by 2556 pixels.
 */
#include "platform/uikit/UIScreen.h"

namespace uikit {

const UIScreen& UIScreen::main() {
  static const UIScreen screen({{0, 0}, {393, 852}}, 3);
  return screen;
}

}  // namespace uikit
