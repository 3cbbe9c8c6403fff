/*
 * Holds the app-wide state that the driver, the delegate and the windows share. One mutex guards
 * the delegate, the key window and the termination condition, which are handed out or used as
 * copies, while the two flags are atomics. Registering for notifications reads or makes the token
 * on the calling thread, then queues the answer on the main queue, where the delegate is looked
 * up.
 */
#include "platform/uikit/UIApplication.h"

#include <cctype>
#include <random>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIWindow.h"
#include "simulator/device/Device.h"

namespace uikit {

// A URL that does not parse, or has no scheme, counts as undeclared.
bool UIApplication::declaresURLScheme(const std::string& url) {
  const auto parsed = foundation::URL::string(url);
  const auto scheme = parsed ? parsed->scheme() : std::string();
  if (scheme.empty()) return false;
  for (auto declared : foundation::Bundle::main()->urlSchemes()) {
    // Works on a copy of the declared scheme, so the bundle's list keeps its spelling. The parsed
    // scheme is compared as it comes, so it must be lower case to match. The cast to unsigned char
    // is needed because tolower is undefined for negative values.
    for (auto& c : declared) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (declared == scheme) return true;
  }
  return false;
}
namespace {

constexpr std::size_t tokenLength = 32;

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (auto byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  return hex;
}

// Accepts exactly what toHex writes for a token: 64 digits, with letters in lower case. "3f"
// becomes 3 << 4 | 15 = 63. A wrong length or any other character gives nullopt, which makes
// deviceToken create a new token.
std::optional<std::vector<std::uint8_t>> fromHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() != 2 * tokenLength) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// The phone's token stays the same for an app on one device; a missing or unreadable one is
// made afresh, as after a reinstall.
std::vector<std::uint8_t> deviceToken(device::Device& phone) {
  if (auto stored = phone.settings().deviceToken())
    if (auto bytes = fromHex(*stored)) return *bytes;
  std::random_device source;
  std::vector<std::uint8_t> bytes(tokenLength);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(source());
  // Stored before it is returned, so the next call finds the same token.
  phone.settings().setDeviceToken(toHex(bytes));
  return bytes;
}

}  // namespace

UIApplication& UIApplication::shared() {
  // Never destroyed: work queued on the main queue may still reach it while the process exits.
  static auto* application = new UIApplication();
  return *application;
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard lock(mutex_);
  // The application does not own the window, so this gives null once its owners have let it go.
  return keyWindow_.lock();
}

void UIApplication::setKeyWindow(const std::shared_ptr<UIWindow>& window) {
  std::lock_guard lock(mutex_);
  keyWindow_ = window;
}

void UIApplication::registerForRemoteNotifications() {
  // Stays empty on failure, and that alone decides which delegate method is called. The error is
  // built in advance but used just when there is no token.
  std::optional<std::vector<std::uint8_t>> token;
  foundation::Error error{"NSCocoaErrorDomain", 3010, ""};
  try {
    auto phone = device::Device::current();
    if (auto failure = phone->settings().injectedFailure(device::InjectedFailure::remoteNotificationRegistration))
      error.localizedDescription = *failure;
    else
      token = deviceToken(*phone);
  } catch (const std::exception& failure) {
    error.localizedDescription = failure.what();
  }
  // The delegate is fetched when the block runs, not when it is queued, so one that was replaced
  // or cleared in between gets no answer. Capturing this is sound because the shared application
  // is never destroyed.
  dispatch::DispatchQueue::main().async([this, token = std::move(token), error = std::move(error)] {
    auto receiver = delegate();
    if (!receiver) return;
    if (token)
      receiver->didRegisterForRemoteNotificationsWithDeviceToken(*this, *token);
    else
      receiver->didFailToRegisterForRemoteNotificationsWithError(*this, error);
  });
}

bool UIApplication::isTerminating() const {
  std::function<bool()> condition;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the condition runs without the lock. The mutex is not recursive, so a
    // condition that called delegate() or keyWindow() under it would deadlock.
    condition = terminationCondition_;
  }
  return condition && condition();
}

void UIApplication::setTerminationCondition(std::function<bool()> condition) {
  std::lock_guard lock(mutex_);
  terminationCondition_ = std::move(condition);
}

void UIApplication::recordFailure() {
  // Set before the wake, so the loop sees the failure when it checks its condition again.
  failed_.store(true);
  // The driver may end the app on it: its loop looks again.
  dispatch::RunLoop::wake();
}
bool UIApplication::hasFailed() const { return failed_.load(); }

void UIApplication::setLaunchScreenShown(bool shown) { launchScreenShown_.store(shown); }
bool UIApplication::isLaunchScreenShown() const { return launchScreenShown_.load(); }

}  // namespace uikit
