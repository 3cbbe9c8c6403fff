/*
 * Starts control channels on sockets in temporary directories and sends them commands as a client
 * would. Routes are registered on the class, not on a channel, and each test does so before it
 * opens one. A plain route answers with its return value; an asynchronous one gets a Reply that
 * may be called later and from another thread. Promises order the threads, so no test relies on
 * sleeping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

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
  // The handler gets the words after the command name; the empty one at the end does not reach it.
  EXPECT_EQ(heard, (std::vector<std::string>{"a b", "100%", "x\ny"}));
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"fly"}), "error: the app does not answer 'fly'");
}

TEST(ControlChannel, NoAppServingIsReported) {
  testsupport::TemporaryDirectory directory;
  { ControlChannel gone(directory.path() / "control.sock"); }
  // Closing the channel removes its socket file, so the send below finds nothing to connect to.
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
  // A socket cannot be bound to a path that already exists, so the channel has to clear this file
  // away first.
  std::ofstream(directory.path() / "control.sock") << "stale";
  ControlChannel::route("ping", [](const std::vector<std::string>&) { return std::string("ok"); });
  ControlChannel channel(directory.path() / "control.sock");
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"ping"}), "ok");
}

TEST(ControlChannel, ACommandWaitingForItsWorkHoldsUpNoOtherAndRepliesFromAnyThread) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  // The promise carries the Reply out of the handler. It is shared because a promise cannot be
  // copied, and a lambda holding one directly could not be either.
  auto held = std::make_shared<std::promise<ControlChannel::Reply>>();
  ControlChannel::routeAsync("wait", [held](const std::vector<std::string>&, ControlChannel::Reply reply) {
    held->set_value(std::move(reply));
  });
  ControlChannel::route("ping", [](const std::vector<std::string>&) { return std::string("ok"); });
  ControlChannel channel(socket);
  std::string waited;
  std::thread waiter([&] { waited = ControlChannel::send(socket, {"wait"}); });
  // Blocks until the command has reached its handler, so the ping below is sent while "wait" is
  // surely unanswered.
  auto reply = held->get_future().get();
  EXPECT_EQ(ControlChannel::send(socket, {"ping"}), "ok");
  std::thread([reply] { reply("ok"); }).join();
  waiter.join();
  EXPECT_EQ(waited, "ok");
}

TEST(ControlChannel, AReplyNeverGivenEndsWithTheChannel) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  auto heard = std::make_shared<std::promise<void>>();
  // The handler lets its Reply go without calling it, so the client keeps waiting until the
  // channel is destroyed.
  ControlChannel::routeAsync("forget",
                             [heard](const std::vector<std::string>&, ControlChannel::Reply) { heard->set_value(); });
  auto channel = std::make_unique<ControlChannel>(socket);
  std::future<std::string> answer =
      std::async(std::launch::async, [&] { return ControlChannel::send(socket, {"forget"}); });
  // Without this wait the channel could close before the command arrived, which would test a
  // failed connection instead.
  heard->get_future().wait();
  channel.reset();
  // get() rethrows here what send threw on its own thread.
  EXPECT_THROW(answer.get(), DeviceError);
}

}  // namespace
}  // namespace device
