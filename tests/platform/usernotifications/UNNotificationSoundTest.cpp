/*
 * Checks which sound a notification ends up with: a short, readable audio file of the main bundle
 * keeps its name, and the other names tried here resolve to "default". Each test first points the
 * process-wide main bundle at a directory, because soundNamed is given only a file name to look
 * up.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/usernotifications/UNNotificationSound.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TemporaryDirectory.h"

namespace usernotifications {
namespace {

void writeSilence(const std::filesystem::path& file, double seconds) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr);
  // The vector starts out as zeros, which is silence. With one channel a sample is a frame, so 31
  // seconds at 8000 Hz make 248000 of them.
  std::vector<short> samples(static_cast<std::size_t>(seconds * info.samplerate));
  sf_write_short(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
}

TEST(UNNotificationSound, FallsBackToTheDefaultSoundAsThePhoneDoes) {
  testsupport::TemporaryDirectory bundle;
  writeSilence(bundle.path() / "short.aiff", 2);
  // The phone plays custom sounds of at most 30 seconds, so this one is just too long.
  writeSilence(bundle.path() / "long.aiff", 31);
  std::ofstream(bundle.path() / "noise.aiff") << "not audio";
  foundation::Bundle::setMainBundlePath(bundle.path());

  EXPECT_EQ(UNNotificationSound::soundNamed("short.aiff").resolvedName(), "short.aiff");
  EXPECT_EQ(UNNotificationSound::soundNamed("long.aiff").resolvedName(), "default");
  EXPECT_EQ(UNNotificationSound::soundNamed("missing.aiff").resolvedName(), "default");
  EXPECT_EQ(UNNotificationSound::soundNamed("noise.aiff").resolvedName(), "default");
  // short.aiff lies inside the bundle, not beside it, so a name that climbs out finds nothing.
  EXPECT_EQ(UNNotificationSound::soundNamed("../short.aiff").resolvedName(), "default");
  EXPECT_EQ(UNNotificationSound::defaultSound().resolvedName(), "default");
}

TEST(UNNotificationSound, TheAppsBellIsAShortSoundOfTheBundle) {
  foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
  EXPECT_EQ(UNNotificationSound::soundNamed("A_boxing_bell_ding_f.aiff").resolvedName(), "A_boxing_bell_ding_f.aiff");
}

}  // namespace
}  // namespace usernotifications
