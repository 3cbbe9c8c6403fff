/*
 * Gives the public face of the script host, forwarding nearly every call to a shared HostCore, and
 * formats script errors as text. The core sits behind a shared_ptr because modules and promises
 * refer to it weakly and may briefly hold it themselves. Its lifetime can therefore run a little
 * past this object's, which is why the destructor stops it explicitly. The expected order is
 * construct, set the bundle URL and observers, start, then stop.
 */
#include "platform/scripthost/ScriptHost.h"

#include "platform/scripthost/HostCore.h"

namespace scripthost {

std::string ScriptError::description() const {
  if (!line) return message;
  return (sourceURL.empty() ? std::string("<script>") : sourceURL) + ":" + std::to_string(*line) + ": " + message;
}

std::string ScriptError::withStack() const {
  std::string text = description();
  // Each frame brings its own leading newline, so the text does not end in one, and with no frames
  // it equals description().
  for (const auto& frame : stack) text += "\n    at " + frame;
  return text;
}

ScriptHost::ScriptHost(Settings settings, std::vector<ModuleClass> moduleClasses)
    : core_(std::make_shared<detail::HostCore>(std::move(settings), std::move(moduleClasses))) {}

// Releasing core_ alone might not end the script, as another strong reference can outlive this
// one. stop() joins the JS thread, so the host must not be destroyed on that thread.
ScriptHost::~ScriptHost() { core_->stop(); }

// The string itself is of no use and is released at once; creating it is what triggers the
// engine's set-up.
void ScriptHost::prepareEngine() {
  // Every JSString function runs the engine's one-time initialisation first.
  JSStringRelease(JSStringCreateWithUTF8CString(""));
}

void ScriptHost::setTurnLimit(std::chrono::milliseconds limit) { detail::HostCore::setTurnLimit(limit); }

bool ScriptHost::stopCutScriptShort() { return detail::HostCore::stopCutScriptShort(); }

void ScriptHost::start() { core_->start(); }

void ScriptHost::setBundleURL(std::optional<std::filesystem::path> url) {
  // Once loading has begun the new URL is dropped silently. The state is read and the URL stored
  // in two separate calls, so let this one return before calling start().
  if (loadState() == LoadState::notStarted) core_->setBundleURL(std::move(url));
}
void ScriptHost::stop() { core_->stop(); }
bool ScriptHost::isRunning() const { return core_->isRunning(); }

bool ScriptHost::invokeOnJSThread(std::function<void(JSContextRef)> work) const {
  // The work is moved into the core, so a caller that gets false back no longer has it to retry
  // with.
  return core_->invoke(std::move(work));
}

void ScriptHost::onLoadFinished(std::function<void()> observer) { core_->onLoadFinished(std::move(observer)); }
void ScriptHost::onLoadFailed(std::function<void(const LoadError&)> observer) {
  core_->onLoadFailed(std::move(observer));
}
void ScriptHost::onUncaughtError(std::function<void(const ScriptError&)> observer) {
  core_->onUncaughtError(std::move(observer));
}
LoadState ScriptHost::loadState() const { return core_->loadState(); }
std::optional<LoadError> ScriptHost::loadError() const { return core_->loadError(); }

std::shared_ptr<NativeModule> ScriptHost::module(std::string_view name) const { return core_->module(name); }
std::vector<std::shared_ptr<NativeModule>> ScriptHost::modules() const { return core_->modules(); }

// A reference rather than a copy: do not keep it beyond the life of the host.
const Settings& ScriptHost::settings() const { return core_->settings(); }

}  // namespace scripthost
