#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageloader/DiskCache.h"
#include "platform/imageloader/Downloader.h"
#include "platform/imageloader/ImageLoader.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestServer.h"

namespace imageloader {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ImageLoaderTest : public testsupport::DeviceTest {
 protected:
  static constexpr std::size_t bodyLimit = 100 * 1024;

  void SetUp() override {
    DeviceTest::SetUp();
    jpeg_ = testing::photo(300, 200, ".jpg[Q=85]");
    png_ = testing::encode({160, 90, {80}, {testing::red, testing::blue}}, ".png");
    large_ = testing::photo(640, 480, ".jpg[Q=90]");
    ASSERT_LT(jpeg_.size(), bodyLimit);
    ASSERT_GT(large_.size(), bodyLimit);

    serve("/photo.jpg", jpeg_, "image/jpeg");
    serve("/photo.png", png_, "image/png");
    serve("/large.jpg", large_, "image/jpeg");
    serve("/garbage.jpg", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "image/jpeg");
    serve("/truncated.jpg", Bytes(jpeg_.begin(), jpeg_.begin() + jpeg_.size() / 2), "image/jpeg");
    serve("/bomb.png", testing::pngClaiming(100000, 100000), "image/png");
    server_.get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("<html>no</html>", "text/html");
    });
    server_.get("/stall.jpg", [this](const httplib::Request&, httplib::Response& response) {
      server_.waitAtGate();
      response.set_content(std::string(jpeg_.begin(), jpeg_.end()), "image/jpeg");
    });
    // Half the file, then nothing until the test ends.
    server_.get("/slow.jpg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(jpeg_.size(), "image/jpeg",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) {
                                        server_.waitAtGate();
                                        return false;
                                      }
                                      return sink.write(reinterpret_cast<const char*>(jpeg_.data()), jpeg_.size() / 2);
                                    });
    });
    // No Content-Length: only the bytes received can tell the body is too large.
    server_.get("/large-chunked.jpg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("image/jpeg", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= large_.size()) {
          sink.done();
          return true;
        }
        return sink.write(reinterpret_cast<const char*>(large_.data()) + offset,
                          std::min<std::size_t>(16384, large_.size() - offset));
      });
    });
    server_.get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    server_.get(R"(/redirect/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
      const int left = std::stoi(request.matches[1]);
      if (left == 0)
        response.set_content(std::string(jpeg_.begin(), jpeg_.end()), "image/jpeg");
      else
        response.set_redirect("/redirect/" + std::to_string(left - 1));
    });
    server_.get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/hostname");
    });
    server_.start();
  }

  void serve(const std::string& path, const Bytes& bytes, const char* type) {
    server_.get(path,
                [content = std::string(bytes.begin(), bytes.end()), type](
                    const httplib::Request&, httplib::Response& response) { response.set_content(content, type); });
  }

  static ImageLoader::Options options() {
    ImageLoader::Options options;
    options.totalTimeout = std::chrono::milliseconds(400);
    options.maxBodyBytes = bodyLimit;
    return options;
  }

  struct Outcome {
    int calls = 0;
    unsigned finished = 0;
    unsigned skipped = 0;
    bool onMain = false;
    std::vector<std::pair<unsigned, unsigned>> progress;
  };

  Outcome prefetch(ImageLoader& loader, const std::vector<std::string>& urls) {
    auto outcome = std::make_shared<Outcome>();
    loader.prefetch(
        urls, [outcome](unsigned finished, unsigned total) { outcome->progress.emplace_back(finished, total); },
        [outcome](unsigned finished, unsigned skipped) {
          ++outcome->calls;
          outcome->finished = finished;
          outcome->skipped = skipped;
          outcome->onMain = dispatch::RunLoop::isMainThread();
        });
    drain();
    return *outcome;
  }

  DiskCache disk() const { return DiskCache(device_->cachesDirectory() / "ImageCache"); }

  Bytes jpeg_, png_, large_;
  // After the bytes it serves: handlers held at the gate still use them while it stops.
  testing::TestServer server_;
};

TEST_F(ImageLoaderTest, PrefetchCachesEachImageOnceAndCompletesOnceOnTheMainQueue) {
  ImageLoader loader(options());
  const auto jpg = server_.url("/photo.jpg"), png = server_.url("/photo.png"), missing = server_.url("/status/404");
  const auto outcome = prefetch(loader, {jpg, png, jpg, missing});
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.finished, 4u);
  EXPECT_EQ(outcome.skipped, 1u);
  EXPECT_TRUE(outcome.onMain);
  ASSERT_EQ(outcome.progress.size(), 4u);
  EXPECT_EQ(outcome.progress.back(), std::make_pair(4u, 4u));
  EXPECT_EQ(server_.hits("/photo.jpg"), 1);

  auto image = loader.cachedImage(jpg);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 300);
  EXPECT_EQ(image->pixelHeight(), 200);
  EXPECT_EQ(image->scale(), 1.0);
  EXPECT_TRUE(loader.cachedImage(png));
  EXPECT_FALSE(loader.cachedImage(missing));
  // The disk keeps the file as it came, so a later resize can decode it at a reduced scale.
  EXPECT_EQ(disk().read(jpg, bodyLimit), jpeg_);

  // Cached now: a second prefetch downloads nothing.
  EXPECT_EQ(prefetch(loader, {jpg}).skipped, 0u);
  EXPECT_EQ(server_.hits("/photo.jpg"), 1);
}

TEST_F(ImageLoaderTest, AnEmptyListCompletesAtOnce) {
  ImageLoader loader(options());
  const auto outcome = prefetch(loader, {});
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.finished, 0u);
  EXPECT_EQ(outcome.skipped, 0u);
  EXPECT_TRUE(outcome.onMain);
}

TEST_F(ImageLoaderTest, FailedURLsYieldNoImageAndNoCacheEntryAndSayWhy) {
  ImageLoader loader(options());
  struct Case {
    const char* name;
    std::string url;
    const char* reason;  // in the log line
  };
  const Case cases[] = {
      {"404", server_.url("/status/404"), "HTTP status 404"},
      {"500", server_.url("/status/500"), "HTTP status 500"},
      {"no answer within the time-out", server_.url("/stall.jpg"), "timed out"},
      {"a body that stops coming", server_.url("/slow.jpg"), "timed out"},
      {"a redirect loop", server_.url("/loop"), "redirects"},
      {"one redirect too many", server_.url("/redirect/4"), "redirects"},
      {"a redirect to a file URL", server_.url("/to-file"), "\"file\" not supported"},
      {"a Content-Length over the limit", server_.url("/large.jpg"), "over the size limit"},
      {"a chunked body over the limit", server_.url("/large-chunked.jpg"), "over the size limit"},
      {"bytes that are no image", server_.url("/garbage.jpg"), "12 bytes that are no image"},
      {"a truncated image", server_.url("/truncated.jpg"), "damaged or truncated"},
      {"a decompression bomb", server_.url("/bomb.png"), "100000 x 100000 pixels, over the limit"},
      {"nobody listening", "http://127.0.0.1:1/photo.jpg", "connect"},
      {"another scheme", "ftp://127.0.0.1/photo.jpg", "\"ftp\" not supported"},
      {"not a URL", "photo.jpg", "photo.jpg: not loaded"},
  };
  for (const auto& [name, url, reason] : cases) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    const auto outcome = prefetch(loader, {url});
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_FALSE(loader.cachedImage(url));
    EXPECT_FALSE(std::filesystem::exists(disk().path(url)));
    EXPECT_THAT(log, ::testing::HasSubstr("[imageloader] " + redactedURL(url) + ": not loaded: "));
    EXPECT_THAT(log, ::testing::HasSubstr(reason));
  }
  // The boundary of the redirect limit, and the server still answers.
  EXPECT_EQ(prefetch(loader, {server_.url("/redirect/3")}).skipped, 0u);
}

TEST_F(ImageLoaderTest, LogLinesShowNoQueryFragmentOrCredentials) {
  EXPECT_EQ(redactedURL("https://user:secret@cdn.example.com/a/b.jpg?token=abc#x"), "https://cdn.example.com/a/b.jpg");
  EXPECT_EQ(redactedURL("https://cdn.example.com/a@b.jpg"), "https://cdn.example.com/a@b.jpg");
  EXPECT_EQ(redactedURL("http://h/p?x=@y"), "http://h/p");
  EXPECT_EQ(redactedURL("photo.jpg"), "photo.jpg");
}

TEST_F(ImageLoaderTest, TheDiskCacheOutlivesTheLoaderAndItsMemory) {
  const auto url = server_.url("/photo.jpg");
  {
    ImageLoader first(options());
    ASSERT_EQ(prefetch(first, {url}).skipped, 0u);
  }
  ImageLoader second(options());
  auto image = second.cachedImage(url);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image->data(), jpeg_);
  second.clearMemoryCache();
  EXPECT_TRUE(second.cachedImage(url));
  EXPECT_EQ(prefetch(second, {url}).skipped, 0u);
  EXPECT_EQ(server_.hits("/photo.jpg"), 1);
}

TEST_F(ImageLoaderTest, WithNoRoomInMemoryTheImageIsFoundOnItsWayToDisk) {
  auto tight = options();
  tight.memoryCapacityBytes = 0;
  ImageLoader loader(tight);
  const auto url = server_.url("/photo.jpg");
  std::shared_ptr<UIImage> found;
  // Right at completion the file may not be written yet: the lookup must not miss it either way.
  loader.prefetch({url}, {}, [&](unsigned, unsigned) { found = loader.cachedImage(url); });
  drain();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pixelWidth(), 300);
  EXPECT_TRUE(loader.cachedImage(url));
  EXPECT_EQ(server_.hits("/photo.jpg"), 1);
}

TEST_F(ImageLoaderTest, ADamagedDiskEntryIsDroppedAndDownloadedAgain) {
  const auto url = server_.url("/photo.jpg");
  const Bytes damaged(jpeg_.begin(), jpeg_.begin() + 100);
  ASSERT_TRUE(disk().write(url, damaged));
  ImageLoader loader(options());
  EXPECT_FALSE(loader.cachedImage(url));
  EXPECT_FALSE(std::filesystem::exists(disk().path(url)));

  ASSERT_TRUE(disk().write(url, damaged));
  EXPECT_EQ(prefetch(loader, {url}).skipped, 0u);
  EXPECT_EQ(server_.hits("/photo.jpg"), 1);
  EXPECT_EQ(disk().read(url, bodyLimit), jpeg_);
}

TEST_F(ImageLoaderTest, FileURLsLoadOnlyFromInsideTheMainBundle) {
  const auto root = directory_->path();
  const auto bundle = root / "Bundle.app";
  std::filesystem::create_directories(bundle / "images");
  std::filesystem::create_directories(root / "Bundle.app2");
  auto write = [&](const std::filesystem::path& path) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png_.data()), png_.size());
  };
  write(bundle / "images" / "thumb.png");
  write(bundle / "with space.png");
  write(root / "outside.png");
  write(root / "Bundle.app2" / "thumb.png");
  std::filesystem::create_symlink(root / "outside.png", bundle / "link.png");
  foundation::Bundle::setMainBundlePath(bundle);

  const std::string inside = "file://" + bundle.string();
  const std::pair<std::string, bool> cases[] = {
      {inside + "/images/thumb.png", true},
      {"file://localhost" + bundle.string() + "/images/thumb.png", true},
      {inside + "/with%20space.png", true},
      {inside + "/images/../images/thumb.png", true},
      {"file://" + (root / "outside.png").string(), false},
      {inside + "/../outside.png", false},
      {inside + "/link.png", false},
      {"file://" + (root / "Bundle.app2" / "thumb.png").string(), false},
      {"file://elsewhere" + bundle.string() + "/images/thumb.png", false},
      {inside + "/missing.png", false},
      {inside + "/images", false},
  };
  ImageLoader loader(options());
  for (const auto& [url, accepted] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(prefetch(loader, {url}).skipped, accepted ? 0u : 1u);
    EXPECT_EQ(loader.cachedImage(url) != nullptr, accepted);
  }
}

TEST_F(ImageLoaderTest, AStalledImageHoldsUpNoOtherImageFromItsHost) {
  ImageLoader loader(options());
  std::vector<std::string> urls{server_.url("/stall.jpg")};
  for (int i = 0; i < 5; ++i) urls.push_back(server_.url("/photo.jpg?n=" + std::to_string(i)));
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = prefetch(loader, urls);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.finished, 6u);
  EXPECT_EQ(outcome.skipped, 1u) << "only the stalled one fails, at its own time-out";
  for (std::size_t i = 1; i < urls.size(); ++i) EXPECT_TRUE(loader.cachedImage(urls[i])) << urls[i];
  EXPECT_FALSE(loader.cachedImage(urls[0]));
  EXPECT_EQ(server_.hits("/photo.jpg"), 5);
  // Generous: a loaded machine may be slow, but not the time of several time-outs in a row.
  EXPECT_LT(took, 10 * options().totalTimeout);
}

// A write names its file aside only for the final rename, and holds a lock while it does: a name
// whose writer was killed there is removed by the next write of that file, a live writer's is not.
TEST_F(ImageLoaderTest, ADiskWriteRemovesWhatAKilledWriterLeftAndNothingElse) {
  const auto url = server_.url("/photo.jpg");
  const auto target = disk().path(url);
  std::filesystem::create_directories(target.parent_path());
  const auto abandoned = target.parent_path() / ("." + target.filename().string() + ".Ab12Cd");
  const auto live = target.parent_path() / ("." + target.filename().string() + ".Xy34Zw");
  const auto unrelated = target.parent_path() / ".other.Ab12Cd";
  for (const auto& file : {abandoned, live, unrelated}) std::ofstream(file) << "aside";
  const int liveWriter = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(liveWriter, LOCK_EX), 0);

  ASSERT_TRUE(disk().write(url, jpeg_));
  EXPECT_EQ(disk().read(url, bodyLimit), jpeg_);
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  ::close(liveWriter);
  // Nothing else of the write is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 3);
}

}  // namespace
}  // namespace imageloader
