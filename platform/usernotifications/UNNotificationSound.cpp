/*
 * Decides which sound name a notification ends up with. A custom name survives just when its file
 * is in the main bundle, libsndfile can read it and it is not too long; otherwise the answer is
 * "default".
 */
#include "platform/usernotifications/UNNotificationSound.h"

#include <sndfile.h>

#include "platform/foundation/Bundle.h"
#include "platform/os/DynamicLibrary.h"
#include "platform/os/Logger.h"

namespace usernotifications {
namespace {

constexpr os::Logger soundLog("notification");

// libsndfile and the codecs it pulls in are opened by the first notification with a sound of its
// own, not at every start of the app.
struct SoundFileLibrary {
  decltype(&sf_open) open = nullptr;
  decltype(&sf_close) close = nullptr;
};

const SoundFileLibrary* soundFileLibrary() {
  // The static initialiser runs once, even with several threads, so a failed load is logged a
  // single time and not tried again.
  static const SoundFileLibrary* const library = []() -> const SoundFileLibrary* {
    static os::DynamicLibrary opened("libsndfile.so.1");
    static SoundFileLibrary functions;
    if (opened.find("sf_open", functions.open) && opened.find("sf_close", functions.close)) return &functions;
    soundLog.warning("sounds cannot be read, so each notification plays the default one: " + opened.error());
    return nullptr;
  }();
  return library;
}

std::optional<double> durationSeconds(const std::string& file) {
  const auto* library = soundFileLibrary();
  if (!library) return std::nullopt;
  SF_INFO info{};
  SNDFILE* sound = library->open(file.c_str(), SFM_READ, &info);
  if (!sound) return std::nullopt;
  library->close(sound);
  if (info.samplerate <= 0) return std::nullopt;
  // Frames count samples per channel, so stereo needs no correction: 441000 frames at 44100 Hz
  // last 10 seconds.
  return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace

std::string UNNotificationSound::resolvedName() const {
  if (!name_) return "default";
  // Splits at the last dot, so "a.b.wav" is looked up as "a.b" with extension "wav".
  const auto dot = name_->rfind('.');
  const auto file = dot == std::string::npos
                        ? foundation::Bundle::main()->pathForResource(*name_, "")
                        : foundation::Bundle::main()->pathForResource(name_->substr(0, dot), name_->substr(dot + 1));
  if (!file) return "default";
  const auto seconds = durationSeconds(file->string());
  // An unknown length is treated like one that is too long; exactly maximumSeconds is still
  // accepted.
  if (!seconds || *seconds > maximumSeconds) return "default";
  return *name_;
}

}  // namespace usernotifications
