#include "platform/usernotifications/UNNotificationSound.h"

#include <sndfile.h>

#include "platform/foundation/Bundle.h"

namespace usernotifications {
namespace {

std::optional<double> durationSeconds(const std::string& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) return std::nullopt;
  sf_close(sound);
  if (info.samplerate <= 0) return std::nullopt;
  return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace

std::string UNNotificationSound::resolvedName() const {
  if (!name_) return "default";
  const auto dot = name_->rfind('.');
  const auto file = dot == std::string::npos
                        ? foundation::Bundle::main()->pathForResource(*name_, "")
                        : foundation::Bundle::main()->pathForResource(name_->substr(0, dot), name_->substr(dot + 1));
  if (!file) return "default";
  const auto seconds = durationSeconds(file->string());
  if (!seconds || *seconds > maximumSeconds) return "default";
  return *name_;
}

}  // namespace usernotifications
