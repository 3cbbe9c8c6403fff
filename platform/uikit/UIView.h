#pragma once
// Views as far as the app's start-up needs them: a frame and a tree of subviews. What a view
// shows is drawn elsewhere (platform/ui); these only say where the app's content sits.
// Main thread only.

#include <memory>
#include <vector>

#include "platform/uikit/CGGeometry.h"

namespace uikit {

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(CGRect frame = {}) : frame_(frame) {}
  virtual ~UIView() = default;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }
  // The frame in the view's own coordinates.
  CGRect bounds() const { return {{0, 0}, frame_.size}; }

  // Adds `view` on top of the others, taking it from its former superview.
  void addSubview(std::shared_ptr<UIView> view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }

 private:
  CGRect frame_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

class UIViewController {
 public:
  virtual ~UIViewController() = default;

  // The controller's root view; made empty on first use when none has been set.
  std::shared_ptr<UIView> view();
  void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

 private:
  std::shared_ptr<UIView> view_;
};

}  // namespace uikit
