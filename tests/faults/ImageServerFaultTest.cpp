// A hostile image server: it stalls, drips, lies about lengths and types, sends bombs and
// redirects to other schemes. Every such image is refused within its bounds and says why; the
// good images of the same batch, from the same host, still become thumbnails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageloader/DiskCache.h"
#include "platform/imageloader/Downloader.h"
#include "platform/imageloader/ImageLoader.h"
#include "simulator/device/Device.h"
#include "tests/support/AppScript.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestServer.h"

// Named, not anonymous: the fault tests are built in one batch.
namespace imageserverfault {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A decompression bomb within the pixel limit: 36 million white pixels in a few kilobytes. It is
// decoded at thumbnail size, row by row, never whole.
Bytes flatPNG(std::uint32_t width, std::uint32_t height) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> encoder(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(encoder.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 1;
  header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  spng_set_ihdr(encoder.get(), &header);
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width + 7) / 8 * height, 0xff);
  if (spng_encode_image(encoder.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    throw std::runtime_error("cannot encode the flat picture");
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(encoder.get(), &size, &error), std::free);
  if (!png) throw std::runtime_error("cannot encode the flat picture");
  const auto* bytes = static_cast<const std::uint8_t*>(png.get());
  return Bytes(bytes, bytes + size);
}

class ImageServerFaultTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    photo_ = imageloader::testing::photo(300, 200, ".jpg[Q=85]");
    png_ =
        imageloader::testing::encode({120, 90, {60}, {imageloader::testing::red, imageloader::testing::blue}}, ".png");
    flat_ = flatPNG(6000, 6000);

    serve("/good.jpg", photo_, "image/jpeg");
    // The wrong type for a real picture: pictures are known by their bytes, as on the phone.
    serve("/png-as-text", png_, "text/plain");
    serve("/flat.png", flat_, "image/png");
    serve("/html-as-jpeg", Bytes{'<', 'h', 't', 'm', 'l', '>'}, "image/jpeg");
    serve("/huge.png", imageloader::testing::pngClaiming(100000, 100000), "image/png");
    serve("/half.jpg", Bytes(photo_.begin(), photo_.begin() + photo_.size() / 2), "image/jpeg");
    server_.get("/stall.jpg", [this](const httplib::Request&, httplib::Response& response) {
      server_.waitAtGate();
      response.set_content(std::string(photo_.begin(), photo_.end()), "image/jpeg");
    });
    // A byte at a time, slower than any time-out allows.
    server_.get("/drip.jpg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("image/jpeg", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= photo_.size()) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(20ms);
        return sink.write(reinterpret_cast<const char*>(photo_.data()) + offset, 1);
      });
    });
    // Announces the whole file, sends a tenth, then hangs up.
    server_.get("/short.jpg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(photo_.size(), "image/jpeg",
                                    [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(reinterpret_cast<const char*>(photo_.data()), photo_.size() / 10);
                                      return false;
                                    });
    });
    server_.get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/passwd");
    });
    server_.get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("ftp://127.0.0.1/good.jpg");
    });
    server_.get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    server_.start();
  }

  void serve(const std::string& path, const Bytes& bytes, const char* type) {
    server_.get(path,
                [content = std::string(bytes.begin(), bytes.end()), type](
                    const httplib::Request&, httplib::Response& response) { response.set_content(content, type); });
  }

  Bytes photo_, png_, flat_;
  imageloader::testing::TestServer server_;
};

// The loader under the hostile server, with time-outs short enough for a test: one batch, the
// stalled image first.
TEST_F(ImageServerFaultTest, EachHostileImageIsRefusedWithinItsBoundsAndTheGoodOnesLand) {
  imageloader::ImageLoader::Options options;
  options.totalTimeout = 800ms;
  options.maxBodyBytes = 1024 * 1024;
  imageloader::ImageLoader loader(options);

  const std::pair<const char*, const char*> hostile[] = {
      {"/stall.jpg", "timed out"},
      {"/drip.jpg", "timed out"},
      {"/short.jpg", "bytes remaining"},
      {"/half.jpg", "damaged or truncated"},
      {"/html-as-jpeg", "6 bytes that are no image"},
      {"/huge.png", "100000 x 100000 pixels, over the limit"},
      {"/to-file", "\"file\" not supported"},
      {"/to-ftp", "\"ftp\" not supported"},
      {"/loop", "redirects"},
  };
  std::vector<std::string> urls;
  for (const auto& [path, reason] : hostile) urls.push_back(server_.url(path));
  const std::vector<std::string> good{server_.url("/good.jpg?1"), server_.url("/good.jpg?2"),
                                      server_.url("/png-as-text"), server_.url("/flat.png")};
  urls.insert(urls.end(), good.begin(), good.end());

  unsigned skipped = 0;
  bool completed = false;
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  loader.prefetch(urls, {}, [&](unsigned, unsigned failed) {
    skipped = failed;
    completed = true;
  });
  ASSERT_TRUE(dispatch::RunLoop::runUntil([&] { return completed; }));
  const auto took = std::chrono::steady_clock::now() - started;
  const auto log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(skipped, std::size(hostile));
  // Bounded by one time-out (the stall and the drip run side by side), with room for a slow machine.
  EXPECT_LT(took, 8 * options.totalTimeout);
  for (const auto& [path, reason] : hostile) {
    SCOPED_TRACE(path);
    EXPECT_THAT(log, HasSubstr(imageloader::redactedURL(server_.url(path)) + ": not loaded: "));
    EXPECT_THAT(log, HasSubstr(reason));
    EXPECT_FALSE(loader.cachedImage(server_.url(path)));
  }
  for (const auto& url : good) {
    SCOPED_TRACE(url);
    auto image = loader.cachedImage(url);
    ASSERT_TRUE(image);
    auto thumbnail = image->aspectFillResized({82, 82});
    ASSERT_TRUE(thumbnail);
    auto png = thumbnail->pngData();
    ASSERT_TRUE(png);
    EXPECT_EQ(imageloader::testing::decode(*png).width, 82);
  }
  EXPECT_EQ(server_.hits("/good.jpg"), 2);
}

// The real app, its default limits and its widget path: hostile images that fail fast are refused
// and named in its log, and the good ones from the same batch become the widget's thumbnails.
TEST_F(ImageServerFaultTest, TheAppRefusesHostileImagesAndMakesThumbnailsOfTheGoodOnes) {
  const auto bundle = directory_->path() / "Liftwright.app";
  fs::copy(fs::path(testsupport::build::app).parent_path(), bundle, fs::copy_options::recursive);
  std::string list;
  for (const char* path : {"/huge.png", "/good.jpg?1", "/to-file", "/html-as-jpeg", "/short.jpg", "/to-ftp",
                           "/png-as-text", "/loop", "/half.jpg"})
    list += (list.empty() ? "'" : ", '") + server_.url(path) + "'";
  std::ofstream(bundle / "main.jsbundle")
      << testsupport::appScript("WorkoutWidgetModule.showWorkoutWidget('Push Day', 5, [" + list + "], [], 3);");
  const auto phone = directory_->path() / "phone";
  device::Device(phone).widgets().setInstalled({"Workout"});

  testsupport::Subprocess app(bundle / "Liftwright", {"--device", phone.string(), "--until-idle"});
  const int status = app.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_EQ(app.out(), "");
  for (const char* path : {"/huge.png", "/to-file", "/html-as-jpeg", "/short.jpg", "/to-ftp", "/loop", "/half.jpg"})
    EXPECT_THAT(app.err(), HasSubstr(imageloader::redactedURL(server_.url(path)) + ": not loaded: ")) << path;

  const auto container = phone / "AppGroup" / "group.trainova.ai";
  for (const char* name : {"workout_widget_thumbnail0.png", "workout_widget_thumbnail1.png"}) {
    std::ifstream in(container / name, std::ios::binary);
    const Bytes png{std::istreambuf_iterator<char>(in), {}};
    const auto decoded = imageloader::testing::decode(png);
    EXPECT_EQ(decoded.width, 82) << name;
    EXPECT_EQ(decoded.height, 82) << name;
  }
  EXPECT_FALSE(fs::exists(container / "workout_widget_thumbnail2.png"));
  auto suite = foundation::UserDefaults::open(foundation::UserDefaults::storeFile(container, "group.trainova.ai"));
  ASSERT_TRUE(suite);
  const auto record = suite->data("com.trainova.ai.workout.widget");
  ASSERT_TRUE(record);
  EXPECT_EQ(nlohmann::json::parse(record->begin(), record->end())["thumbnailURLs"],
            nlohmann::json({"workout_widget_thumbnail0.png", "workout_widget_thumbnail1.png"}));
}

}  // namespace imageserverfault
