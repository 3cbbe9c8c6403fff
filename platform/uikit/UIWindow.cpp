/*
 * Connects a window to its content and to the application. Setting a root controller takes the old
 * view out and puts the new one in, and the key window is whichever one the application last
 * recorded.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/uikit/UIApplication.h"

namespace uikit {

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  if (rootViewController_) rootViewController_->view()->removeFromSuperview();
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  auto content = rootViewController_->view();
  // Uses bounds, not frame: a window at (10, 20) still places its content at (0, 0).
  content->setFrame(bounds());
  addSubview(std::move(content));
}

void UIWindow::makeKeyAndVisible() {
  hidden_ = false;
  // shared_from_this throws unless a shared_ptr already owns the window.
  UIApplication::shared().setKeyWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
}

bool UIWindow::isKeyWindow() const { return UIApplication::shared().keyWindow().get() == this; }

}  // namespace uikit
