/*
 * Exercises the control channel over real Unix sockets: a line of words goes in, its first word
 * picks the route, and one reply line comes back. Clients are either ControlChannel::send, which
 * encodes the words and waits for the answer, or a raw UnixClient for idle, partial and malformed
 * input. A handler may answer at once or keep its Reply and call it later from another thread;
 * tests hold replies back to check waiting, limits and shutdown. A channel creates its socket file
 * when constructed and removes it when destroyed, unless another has taken its place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "simulator/control/ControlChannel.h"
#include "simulator/device/Database.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UnixClient.h"

namespace device {
namespace {

using namespace std::chrono_literals;

using testsupport::UnixClient;

// Answers at once, so an "ok" from it shows that a channel is being served while other connections
// idle or wait.
ControlRoute ping() {
  return ControlRoute::immediate("ping", [](const std::vector<std::string>&) { return std::string("ok"); });
}

TEST(ControlChannel, CarriesWordsWithSpacesAndLineBreaksToTheirCommand) {
  testsupport::TemporaryDirectory directory;
  std::vector<std::string> heard;
  ControlChannel channel(directory.path() / "control.sock",
                         {ControlRoute::immediate("echo", [&](const std::vector<std::string>& words) {
                           heard = words;
                           return std::string("ok");
                         })});
  // Five words go out and three reach the handler: the route name is taken off, and the empty word
  // is lost because the line format cannot carry it. Spaces, percent signs and line breaks survive
  // by being escaped.
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"echo", "a b", "100%", "x\ny", ""}), "ok");
  EXPECT_EQ(heard, (std::vector<std::string>{"a b", "100%", "x\ny"}));
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"fly"}), "error: the app does not answer 'fly'");
}

TEST(ControlChannel, NoAppServingIsReported) {
  testsupport::TemporaryDirectory directory;
  { ControlChannel gone(directory.path() / "control.sock", {ping()}); }
  // The channel's destructor ran at the end of the block above and took its socket file along.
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
  // Binding a Unix socket fails when the path already exists, so the channel has to clear this
  // leftover file before it can serve.
  std::ofstream(directory.path() / "control.sock") << "stale";
  ControlChannel channel(directory.path() / "control.sock", {ping()});
  EXPECT_EQ(ControlChannel::send(directory.path() / "control.sock", {"ping"}), "ok");
}

TEST(ControlChannel, ACommandWaitingForItsWorkHoldsUpNoOtherAndRepliesFromAnyThread) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  // Carries the Reply out of the handler to the test, which can then answer at a moment of its own
  // choosing.
  auto held = std::make_shared<std::promise<ControlChannel::Reply>>();
  ControlChannel channel(socket, {{"wait", [held](const std::vector<std::string>&,
                                                  ControlChannel::Reply reply) { held->set_value(std::move(reply)); }},
                                  ping()});
  std::string waited;
  // send blocks until the reply comes, so it needs a thread of its own while the test goes on.
  std::thread waiter([&] { waited = ControlChannel::send(socket, {"wait"}); });
  // Blocks until the handler has run, so the ping below is sure to arrive while "wait" is still
  // unanswered.
  auto reply = held->get_future().get();
  EXPECT_EQ(ControlChannel::send(socket, {"ping"}), "ok");
  std::thread([reply] { reply("ok"); }).join();
  // Must come before waited is read, because the other thread writes it without a lock.
  waiter.join();
  EXPECT_EQ(waited, "ok");
}

TEST(ControlChannel, AReplyNeverGivenEndsWithTheChannel) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  auto heard = std::make_shared<std::promise<void>>();
  // Held by pointer so that the test can destroy the channel while a client is still waiting on
  // it.
  auto channel = std::make_unique<ControlChannel>(
      socket, std::vector<ControlRoute>{{"forget", [heard](const std::vector<std::string>&,
                                                           const ControlChannel::Reply&) { heard->set_value(); }}});
  std::future<std::string> answer =
      std::async(std::launch::async, [&] { return ControlChannel::send(socket, {"forget"}); });
  // Without this wait the channel could be gone before the command arrives, which would test a
  // missing app and not an unanswered command.
  heard->get_future().wait();
  channel.reset();
  EXPECT_THROW(answer.get(), DeviceError);
}

TEST(ControlChannel, RequestLinesRoundTripOrAreRefused) {
  struct Case {
    std::string line;
    std::vector<std::string> words;  // none: refused
  };
  // Words are split at spaces only, so a tab stays inside its word. Escapes need upper-case hex
  // digits: %0A becomes a line break, %0a stays as written. The explicit length of 8 keeps the NUL
  // from ending the string early.
  for (const auto& [line, words] : std::vector<Case>{
           {"tap logSet", {"tap", "logSet"}},
           {"  open   trainova://x  ", {"open", "trainova://x"}},
           {"echo a%20b 100%25 x%0Ay", {"echo", "a b", "100%", "x\ny"}},
           {"echo %zz % %2 %0a 50%", {"echo", "%zz", "%", "%2", "%0a", "50%"}},  // not escapes: as they are
           {std::string("echo \xff\x00\t", 8), {"echo", std::string("\xff\x00\t", 3)}},
           {"", {}},
           {"    ", {}},
       }) {
    const auto request = ControlChannel::parseRequest(line);
    EXPECT_EQ(request.words, words) << line;
    if (words.empty()) {
      EXPECT_EQ(request.error, "empty command") << line;
      continue;
    }
    EXPECT_EQ(request.error, "") << line;
    // Compares the words and not the line, since the words do not record extra spaces between
    // them.
    EXPECT_EQ(ControlChannel::parseRequest(ControlChannel::formatRequest(request.words)).words, words) << line;
  }
  EXPECT_EQ(ControlChannel::formatRequest({"echo", "", "a b"}), "echo a%20b");
}

TEST(ControlChannel, IdleConnectionsAndRepliesNeverGivenAreBounded) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  // requestTime bounds how long a connection may take to deliver a full line, and replyTime how
  // long a handler may take to answer. The 300 ms appear in the error as 0.3 s.
  ControlChannel channel(socket, {{"forget", [](const std::vector<std::string>&, const ControlChannel::Reply&) {}}},
                         ControlLimits{.requestTime = 200ms, .replyTime = 300ms});

  UnixClient idle(socket), partial(socket);
  // Without a line break the command is not finished, so this connection runs into the same limit
  // as the silent one.
  ASSERT_TRUE(partial.send("tap log"));
  // An empty result means the connection ended without a reply line.
  EXPECT_EQ(idle.received(), "");
  EXPECT_EQ(partial.received(), "");
  EXPECT_EQ(ControlChannel::send(socket, {"forget"}), "error: the app gave no answer within 0.3 s");
}

TEST(ControlChannel, BadLinesHearWhy) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  ControlChannel channel(
      socket, {ControlRoute::immediate("say", [](const std::vector<std::string>& words) { return words.at(0); })});
  // The overlong line has no line break, so it must be refused by its length without waiting for
  // its end. In the last case %0A is decoded to a line break for the handler, and the channel
  // turns it into a space in the reply.
  for (const auto& [line, reply] : std::vector<std::pair<std::string, std::string>>{
           {"\n", "error: empty command\n"},
           {std::string(ControlChannel::maximumLine + 10, 'x'), "error: the command line is longer than 64 KiB\n"},
           {"say two%0Alines\n", "two lines\n"},  // a reply stays one line
       }) {
    UnixClient client(socket);
    ASSERT_TRUE(client.send(line));
    EXPECT_EQ(client.received(), reply) << line.substr(0, 40);
  }
}

TEST(ControlChannel, OverItsLimitTheOldestIdleConnectionMakesRoomElseTheNewcomerHearsTheAppIsBusy) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  std::mutex mutex;
  std::vector<ControlChannel::Reply> held;
  std::promise<void> allHeld;
  const ControlRoute hold{"hold", [&](const std::vector<std::string>&, ControlChannel::Reply reply) {
                            std::lock_guard lock(mutex);
                            held.push_back(std::move(reply));
                            // The size passes 3 only once, which matters because setting a promise
                            // a second time throws.
                            if (held.size() == 3) allHeld.set_value();
                          }};
  ControlChannel channel(socket, {hold, ping()}, ControlLimits{.connections = 3});

  // Three idle connections fill the limit of 3, so the ping below is the fourth and pushes out the
  // oldest.
  UnixClient oldest(socket), older(socket), old(socket);
  EXPECT_EQ(ControlChannel::send(socket, {"ping"}), "ok");
  EXPECT_EQ(oldest.received(), "") << "the oldest idle connection made room";

  std::vector<std::unique_ptr<UnixClient>> holding;
  // With the ping gone, older and old are still connected. The first hold brings the count back to
  // three, and the next two each push out one idle connection.
  for (int i = 0; i < 3; ++i) {
    holding.push_back(std::make_unique<UnixClient>(socket));
    ASSERT_TRUE(holding.back()->send("hold\n"));
  }
  // Once all three handlers have their replies, the connections count as busy and cannot make
  // room, so the ping below is turned away.
  allHeld.get_future().wait();
  EXPECT_EQ(older.received(), "");
  EXPECT_EQ(old.received(), "");
  EXPECT_EQ(ControlChannel::send(socket, {"ping"}), "error: the app is busy with 3 commands; try again");
  // No lock is needed here: the promise was set after the third push, and no further hold is sent.
  for (auto& reply : held) reply("ok");
  for (auto& client : holding) EXPECT_EQ(client->received(), "ok\n");
  EXPECT_EQ(ControlChannel::send(socket, {"ping"}), "ok");
}

TEST(ControlChannel, ASocketPutInItsPlaceIsLeftToItsOwner) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  auto first = std::make_unique<ControlChannel>(socket, std::vector<ControlRoute>{ping()});
  // Removing the file does not close first's listening socket; it only frees the path, so that
  // second can bind a new socket there.
  std::filesystem::remove(socket);
  ControlChannel second(socket, {ping()});
  // On its way out first must notice that the file is no longer its own; removing it would cut
  // second off from its clients.
  first.reset();
  ASSERT_TRUE(std::filesystem::exists(socket));
  EXPECT_EQ(ControlChannel::send(socket, {"ping"}), "ok");
}

TEST(ControlChannel, SendingGivesUpOnAnAppThatNeverAnswers) {
  testsupport::TemporaryDirectory directory;
  const auto socket = directory.path() / "control.sock";
  // Listens, never accepts: the connection waits in the backlog.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and one byte of the array is left alone, so the path ends in a NUL
  // whatever its length.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The backlog lets a client connect although nobody accepts, so send gets through and then has
  // to give up on the answer.
  ASSERT_EQ(::listen(listener, 4), 0);
  try {
    ControlChannel::send(socket, {"tap", "logSet"}, 200ms);
    ADD_FAILURE() << "no time-out";
  } catch (const NoAppRunning&) {
    ADD_FAILURE() << "an app that is there but silent is not a missing app";
  } catch (const DeviceError& error) {
    EXPECT_EQ(std::string(error.what()),
              "the app on the device " + directory.path().string() + " gave no answer within 0.2 s");
  }
  ::close(listener);
}

}  // namespace
}  // namespace device
