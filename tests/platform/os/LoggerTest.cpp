#include "platform/os/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { os::Logger::configure("info"); }
};

TEST_F(LoggerTest, FiltersByLevelPerSubsystem) {
  struct Case {
    const char* filter;
    os::LogLevel level;
    const char* subsystem;
    bool shown;
  };
  const Case cases[] = {
      {"", os::LogLevel::info, "ui", true},  // the default is info
      {"", os::LogLevel::debug, "ui", false},
      {"debug", os::LogLevel::debug, "ui", true},
      {"warning", os::LogLevel::info, "ui", false},
      {"warn", os::LogLevel::warning, "ui", true},
      {"imageloader=debug,widgetkit=info", os::LogLevel::debug, "imageloader", true},
      {"imageloader=debug,widgetkit=info", os::LogLevel::debug, "widgetkit", false},
      {"imageloader=debug,widgetkit=info", os::LogLevel::info, "ui", true},
      {"error, ui = debug", os::LogLevel::debug, "ui", true},
      {"error, ui = debug", os::LogLevel::warning, "scripthost", false},
      {"off", os::LogLevel::error, "ui", false},
      {"debug,ui=off", os::LogLevel::error, "ui", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(os::Logger::configure(c.filter)) << c.filter;
    EXPECT_EQ(os::Logger(c.subsystem).isEnabled(c.level), c.shown) << c.filter << " / " << c.subsystem;
  }
}

TEST_F(LoggerTest, AFilterThatDoesNotParseChangesNothing) {
  ASSERT_TRUE(os::Logger::configure("ui=debug"));
  for (const char* broken : {"loud", "ui=loud", "=debug", "ui=debug,verbose"})
    EXPECT_FALSE(os::Logger::configure(broken)) << broken;
  EXPECT_TRUE(os::Logger("ui").isEnabled(os::LogLevel::debug));
}

TEST_F(LoggerTest, WritesWholeTaggedLinesFromManyThreads) {
  CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      constexpr os::Logger logger("dispatch");
      for (int i = 0; i < 200; ++i) logger.warning(std::string(100, 'x'));
    });
  for (auto& thread : threads) thread.join();
  os::Logger("ui").debug("not shown at info");
  const std::string said = GetCapturedStderr();

  const std::string line = "[dispatch] " + std::string(100, 'x') + "\n";
  ASSERT_EQ(said.size(), 800 * line.size());
  for (std::size_t at = 0; at < said.size(); at += line.size()) ASSERT_EQ(said.compare(at, line.size(), line), 0);
}

}  // namespace
