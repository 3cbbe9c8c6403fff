#pragma once
// A window: the view at the root of what the screen shows, with the controller of its content.
// Main thread only.

#include <memory>

#include "platform/uikit/UIView.h"

namespace uikit {

class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame) : UIView(frame) {}

  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  // The controller's view becomes the window's content, filling it.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // Shows the window and makes it the application's key window.
  void makeKeyAndVisible();
  bool isHidden() const { return hidden_; }
  bool isKeyWindow() const;

 private:
  std::shared_ptr<UIViewController> rootViewController_;
  bool hidden_ = true;
};

}  // namespace uikit
