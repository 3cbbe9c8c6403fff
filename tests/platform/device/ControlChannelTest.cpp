#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/device/ControlChannel.h"
#include "platform/device/Database.h"
#include "tests/support/TemporaryDirectory.h"

namespace device {
namespace {

TEST(ControlChannel, CarriesWordsWithSpacesAndLineBreaksToTheirCommand) {
  testsupport::TemporaryDirectory directory;
  std::vector<std::string> heard;
  ControlChannel::route("echo", [&](const std::vector<std::string>& words) {
    heard = words;
    return std::string("ok");
  });
  ControlChannel channel(directory.path() / "control.sock");
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"echo", "a b", "100%", "x\ny", ""}), "ok");
  EXPECT_EQ(heard, (std::vector<std::string>{"a b", "100%", "x\ny"}));
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"fly"}), "error: the app does not answer 'fly'");
}

TEST(ControlChannel, NoAppServingIsReported) {
  testsupport::TemporaryDirectory directory;
  { ControlChannel gone(directory.path() / "control.sock"); }
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "control.sock"));
  try {
    ControlChannel::send(directory.path() / "control.sock", {"tap", "logSet"});
    FAIL();
  } catch (const DeviceError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("no app is running on the device " + directory.path().string()));
  }
}

TEST(ControlChannel, ASocketLeftByADeadAppIsReplaced) {
  testsupport::TemporaryDirectory directory;
  std::ofstream(directory.path() / "control.sock") << "stale";
  ControlChannel::route("ping", [](const std::vector<std::string>&) { return std::string("ok"); });
  ControlChannel channel(directory.path() / "control.sock");
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"ping"}), "ok");
}

}  // namespace
}  // namespace device
