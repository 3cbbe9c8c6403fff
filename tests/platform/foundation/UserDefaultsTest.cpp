/*
 * Exercises the preference store and the file manager on the app group containers of the test
 * device. Values are written through a suite and read back through a second store opened on the
 * same file, which takes the place of another process. The remaining tests cover refusals: names
 * and containers that yield nothing, values that cannot be stored, and a file write that fails
 * halfway.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/DeviceTest.h"

namespace foundation {
namespace {

class UserDefaultsTest : public testsupport::DeviceTest {};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAndAreSeenByAnotherProcessReadingTheFile) {
  auto suite = UserDefaults::suite("group.trainova.ai");
  ASSERT_NE(suite, nullptr);
  EXPECT_TRUE(suite->set(dataValue({'{', '}'}), "record"));
  EXPECT_TRUE(suite->set(Value::array({"a.png", "b.png"}), "names"));
  EXPECT_TRUE(suite->set(Value{{"calories", std::int64_t{1843}}}, "dict"));
  EXPECT_TRUE(suite->synchronize());

  const auto file = UserDefaults::storeFile(device_->appGroupContainer("group.trainova.ai"), "group.trainova.ai");
  EXPECT_EQ(file, device_->directory() / "AppGroup/group.trainova.ai/Library/Preferences/group.trainova.ai.sqlite");
  auto reader = UserDefaults::open(file);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->data("record"), (Data{'{', '}'}));
  EXPECT_EQ(reader->stringArray("names"), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(reader->object("dict"), (Value{{"calories", std::int64_t{1843}}}));
  EXPECT_EQ(reader->data("names"), std::nullopt) << "a list is not data";

  // The key held data until now; a new value may change its type. The reader was opened before
  // this write and must see it without being reopened.
  EXPECT_TRUE(suite->set(Value("replaced"), "record"));
  EXPECT_EQ(reader->string("record"), "replaced");
  // Setting null at the top level removes the key, whereas a null nested in a dictionary makes the
  // whole value unstorable, as the next test shows.
  suite->set(nullptr, "record");
  EXPECT_EQ(reader->object("record"), std::nullopt);
}

TEST_F(UserDefaultsTest, AValueWithNoPropertyListFormLeavesTheEarlierOne) {
  auto suite = UserDefaults::suite("group.trainova.ai");
  suite->set(Value("earlier"), "key");
  EXPECT_FALSE(suite->set(Value{{"bad", nullptr}}, "key"));
  EXPECT_EQ(suite->string("key"), "earlier");
}

TEST_F(UserDefaultsTest, ASuiteThatCannotBeOpenedIsNone) {
  const auto container = device_->appGroupContainer("group.blocked");
  std::filesystem::create_directories(container / "Library");
  // With a plain file at this path, the Preferences folder cannot be created. Library has to exist
  // first, because an ofstream makes no folders.
  std::ofstream(container / "Library" / "Preferences") << "a file where the folder should be";
  EXPECT_EQ(UserDefaults::suite("group.blocked"), nullptr);
  EXPECT_EQ(UserDefaults::suite("../escape"), nullptr);
  EXPECT_EQ(UserDefaults::suite(""), nullptr);
}

TEST_F(UserDefaultsTest, WritesFromSeveralThreadsAllLand) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      // Thread t writes keys from t * 100 to t * 100 + 24, so thread 2 has k200 to k224. No two
      // threads share a key, and the 4 * 25 writes must leave 100 entries. The suite is fetched
      // anew for each write, so the lookup runs concurrently too.
      for (int i = 0; i < 25; ++i)
        UserDefaults::suite("group.trainova.ai")->set(Value(std::int64_t{i}), "k" + std::to_string(t * 100 + i));
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(UserDefaults::suite("group.trainova.ai")->dictionaryRepresentation().size(), 100u);
}

TEST_F(UserDefaultsTest, FileWritesAreAtomicAndAFailedOneLeavesTheEarlierFile) {
  auto container = FileManager::defaultManager().containerURL("group.trainova.ai");
  ASSERT_TRUE(container);
  EXPECT_EQ(*container, device_->appGroupContainer("group.trainova.ai"));
  const auto file = *container / "thumb0.png";
  ASSERT_TRUE(FileManager::defaultManager().createFile(file, {1, 2, 3}));
  // The second content is shorter, so a byte left over from the first would show in the
  // comparison.
  ASSERT_TRUE(FileManager::defaultManager().createFile(file, {4, 5}));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x04\x05"));

  // A full disk, as a file-size limit: the earlier file stays and nothing is left aside.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // The default action of SIGXFSZ ends the process; once ignored, a write beyond the limit returns
  // an error instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  tiny.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &tiny);
  const bool wrote = FileManager::defaultManager().createFile(file, Data(1000, 7));
  // The limit applies to the whole process, so it is lifted before any check can print or write a
  // report.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(wrote);
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), std::string("\x04\x05"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*container), {}), 1);
}

TEST_F(UserDefaultsTest, NoContainerWhenTheDeviceRefusesIt) {
  device_->settings().setInjectedFailure(device::InjectedFailure::appGroupContainer, "unentitled");
  EXPECT_EQ(FileManager::defaultManager().containerURL("group.trainova.ai"), std::nullopt);
  EXPECT_EQ(FileManager::defaultManager().containerURL("../x"), std::nullopt);
}

}  // namespace
}  // namespace foundation
