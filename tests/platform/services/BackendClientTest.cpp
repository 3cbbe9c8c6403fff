/*
 * Writes a different Backend.json into a temporary main bundle for each case, has BackendClient
 * configure itself from it, and checks the base URL and the number of lines on standard error. The
 * main bundle's path and the client's settings are shared by the process. The good cases come
 * first, so the failing ones after them also show that a bad or absent file clears the earlier
 * URL.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/services/BackendClient.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using services::BackendClient;

TEST(BackendClientTest, ConfiguresItselfFromTheBundleOrSaysOnceWhyNot) {
  testsupport::TemporaryDirectory bundle;
  foundation::Bundle::setMainBundlePath(bundle.path());
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::optional<std::string> baseURL;
  };
  const std::vector<Case> cases{
      {"https", R"({ "baseURL": "https://api.trainova.ai" })", "https://api.trainova.ai"},
      {"http", R"({ "baseURL": "http://localhost:8080/v1" })", "http://localhost:8080/v1"},
      {"no file", std::nullopt, std::nullopt},
      {"not JSON", "baseURL=https://api.trainova.ai", std::nullopt},
      {"not an object", R"(["https://api.trainova.ai"])", std::nullopt},
      {"no baseURL", R"({ "url": "https://api.trainova.ai" })", std::nullopt},
      {"not a web URL", R"({ "baseURL": "file:///etc/passwd" })", std::nullopt},
      {"scheme only", R"({ "baseURL": "https://" })", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "no file" case would read the file of the case before it.
    std::filesystem::remove(bundle.path() / "Backend.json");
    if (c.file) std::ofstream(bundle.path() / "Backend.json") << *c.file;
    ::testing::internal::CaptureStderr();
    BackendClient::configure();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(BackendClient::baseURL(), c.baseURL);
    EXPECT_EQ(BackendClient::isConfigured(), c.baseURL.has_value());
    const auto warnings = std::count(said.begin(), said.end(), '\n');
    EXPECT_EQ(warnings, c.baseURL ? 0 : 1) << said;
  }
  // The temporary directory goes away with this test, so later tests get the build's bundle back.
  foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
}

}  // namespace
