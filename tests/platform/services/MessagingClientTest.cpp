/*
 * Feeds well-formed and malformed settings to the shared MessagingClient, through a Messaging.json
 * in a temporary bundle or directly through its setters, and checks whether it counts as
 * configured and what it prints. The client outlives each test, so it is reset before and after
 * each one and again before each case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/services/MessagingClient.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using services::MessagingClient;
using services::MessagingConfiguration;

// Kept apart from the prefix so that the tests can look for the secret part of the key in the
// output.
const std::string hex40 = "c0ffee00deadbeef0123456789abcdef01234567";
// The prefix has 8 characters and the digits 40, so a good key has 48; substr(0, 47) in the cases
// below leaves 39 digits.
const std::string goodKey = "mk_live_" + hex40;
const std::string goodId = "lw7k2q9d";

std::string messagingJSON(const std::string& apiKey, const std::string& appId) {
  return R"({ "apiKey": ")" + apiKey + R"(", "appId": ")" + appId + R"(" })";
}

// Counts occurrences of the marker, which equals the number of lines as long as each line carries
// it once.
std::size_t countLines(const std::string& text, const std::string& marker) {
  std::size_t count = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

class MessagingClientTest : public ::testing::Test {
 protected:
  void SetUp() override { MessagingClient::shared().reset(); }
  void TearDown() override { MessagingClient::shared().reset(); }

  // What the app's launch does with the bundle's configuration.
  void configureFromBundle() {
    auto& client = MessagingClient::shared();
    // Without a usable configuration neither setter is called, so the client stays as the reset
    // left it.
    if (auto configuration = MessagingConfiguration::fromBundle(foundation::Bundle(bundle_.path()))) {
      client.setApiKey(configuration->apiKey);
      client.setAppId(configuration->appId);
    }
  }

  testsupport::TemporaryDirectory bundle_;
};

TEST_F(MessagingClientTest, TheBundlesSettingsAreCheckedForShapeAndTheKeyIsNeverShown) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // Messaging.json, none for a bundle without it
    bool configured;
  };
  const std::vector<Case> cases{
      {"well formed", messagingJSON(goodKey, goodId), true},
      {"upper-case hexadecimal digits", messagingJSON("mk_live_" + std::string(40, 'F'), goodId), true},
      {"key one short", messagingJSON(goodKey.substr(0, 47), goodId), false},
      {"key one long", messagingJSON(goodKey + "0", goodId), false},
      {"key with a non-hex tail", messagingJSON(goodKey.substr(0, 47) + "g", goodId), false},
      {"key of another kind", messagingJSON("sk_live_" + hex40, goodId), false},
      {"empty key", messagingJSON("", goodId), false},
      {"upper-case app id", messagingJSON(goodKey, "LW7K2Q9D"), false},
      {"app id one short", messagingJSON(goodKey, "lw7k2q9"), false},
      {"app id one long", messagingJSON(goodKey, "lw7k2q9dx"), false},
      {"app id with a dash", messagingJSON(goodKey, "lw7k-q9d"), false},
      {"no file", std::nullopt, false},
      {"not JSON, quoting the key", "apiKey = " + goodKey + "\n", false},
      {"key is not a text", R"({ "apiKey": 12, "appId": "lw7k2q9d" })", false},
      {"app id missing", R"({ "apiKey": ")" + goodKey + R"(" })", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good case would otherwise leave its settings behind, and a later bundle without a file
    // would still look configured.
    MessagingClient::shared().reset();
    std::filesystem::remove(bundle_.path() / "Messaging.json");
    if (c.file) std::ofstream(bundle_.path() / "Messaging.json") << *c.file;

    ::testing::internal::CaptureStderr();
    configureFromBundle();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(MessagingClient::shared().isConfigured(), c.configured);
    // One fault gives exactly one line, whether it is found in the file or in one of the two
    // settings.
    EXPECT_EQ(countLines(said, "[messaging]"), c.configured ? 0u : 1u) << said;
    EXPECT_EQ(said.find(hex40), std::string::npos) << "the key must not be shown";
    // The 16 leading digits would also betray a message that shortens the key. The case that is
    // not JSON matters here, as a parser's message may quote its input.
    EXPECT_EQ(said.find(hex40.substr(0, 16)), std::string::npos) << "not even a part of it";
  }
}

TEST_F(MessagingClientTest, AMalformedSettingUndoesAnEarlierGoodOne) {
  auto& client = MessagingClient::shared();
  client.setApiKey(goodKey);
  client.setAppId(goodId);
  ASSERT_TRUE(client.isConfigured());
  ::testing::internal::CaptureStderr();
  // The app id is still the good one, so only the refused key can make the client unconfigured: a
  // bad value must not leave the old key in force.
  client.setApiKey("mk_live_not-a-key");
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(client.isConfigured());
}

}  // namespace
