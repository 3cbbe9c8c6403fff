/*
 * Keeps both ends of the view tree in step: a parent owns its subviews, and a child points back
 * weakly, so the two do not keep each other alive.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>

namespace uikit {

void UIView::addSubview(std::shared_ptr<UIView> view) {
  if (!view || view.get() == this) return;
  // Leaves the old parent first, so a view sits in one list at a time. Adding it again to the same
  // parent moves it to the top.
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(std::move(view));
}

void UIView::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                 siblings.end());
}

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) view_ = std::make_shared<UIView>();
  return view_;
}

}  // namespace uikit
