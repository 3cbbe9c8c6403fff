// The real app's storage under attack: killed with SIGKILL in the middle of a burst of suite writes
// and thumbnail batches, and run on a disk that fills up. Afterwards every store is whole, every
// value the script was told was saved is there, every thumbnail is a complete PNG, no temporary
// file is left, and a write that could not happen was reported, never claimed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include "platform/foundation/UserDefaults.h"
#include "simulator/device/Device.h"
#include "tests/support/AppScript.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FileWatch.h"
#include "tests/support/IntegrityCheck.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestServer.h"

// Named, not anonymous: the fault tests are built in one batch.
namespace storagefault {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::appScript;
using testsupport::integrityCheck;

constexpr const char* group = "group.trainova.ai";

// A copy of the app's bundle whose script the test writes.
class AppBundle {
 public:
  explicit AppBundle(const fs::path& directory) : path_(directory / "Liftwright.app") {
    fs::copy(fs::path(testsupport::build::app).parent_path(), path_, fs::copy_options::recursive);
  }
  void setScript(const std::string& text) const { std::ofstream(path_ / "main.jsbundle") << text; }
  fs::path executable() const { return path_ / "Liftwright"; }

 private:
  fs::path path_;
};

// Whether the file is a PNG of that size that decodes to its last row, checksums included.
bool isCompletePNG(const fs::path& file, std::uint32_t width, std::uint32_t height) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
  if (spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0) return false;
  spng_ihdr header{};
  if (spng_get_ihdr(context.get(), &header) != 0 || header.width != width || header.height != height) return false;
  std::size_t size = 0;
  if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0) return false;
  std::vector<std::uint8_t> pixels(size);
  return spng_decode_image(context.get(), pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
}

// Files a write left aside: the app group's ".name.XXXXXX" and the image cache's "name.tmp...".
std::vector<std::string> temporaryFiles(const fs::path& device) {
  std::vector<std::string> found;
  for (const auto& directory : {device / "AppGroup" / group, device / "Caches" / "ImageCache"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      const auto name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.starts_with(".") || name.find(".tmp") != std::string::npos))
        found.push_back(entry.path().string());
    }
  }
  return found;
}

// The values the script was told were saved: "committed <n>" lines.
std::set<int> committed(const std::string& log) {
  std::set<int> numbers;
  static const std::regex line(R"(committed (\d+))");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) numbers.insert(std::stoi((*it)[1]));
  return numbers;
}

class StorageFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = imageloader::testing::photo(400, 300, ".jpg[Q=85]");
    for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"})
      server_.get(path, [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(photo_.begin(), photo_.end()), "image/jpeg");
      });
    server_.start();
    urls_ = "['" + server_.url("/a.jpg") + "', '" + server_.url("/b.jpg") + "', '" + server_.url("/c.jpg") + "']";
  }

  // A device with the workout widget on its home screen, so that thumbnails are made.
  void prepareDevice(const fs::path& device) {
    device::Device phone(device);
    phone.widgets().setInstalled({"Workout"});
    fs::create_directories(device / "AppGroup" / group);
  }

  std::optional<std::string> stored(const fs::path& device, const std::string& key) {
    auto suite =
        foundation::UserDefaults::open(foundation::UserDefaults::storeFile(device / "AppGroup" / group, group));
    return suite ? suite->string(key) : std::nullopt;
  }

  testsupport::TemporaryDirectory directory_;
  AppBundle bundle_{directory_.path()};
  std::vector<std::uint8_t> photo_;
  std::string urls_;
  imageloader::testing::TestServer server_;
};

TEST_F(StorageFaultTest, KilledInABurstOfWritesAndThumbnailsEverythingCommittedIsWhole) {
  const auto device = directory_.path() / "device";
  prepareDevice(device);
  // Writes without pause: ten suite values and a thumbnail batch at every turn of the script.
  bundle_.setScript(appScript("const urls = " + urls_ + R"(;
    let next = 0;
    function burst() {
      for (let k = 0; k < 10; ++k) {
        const n = next++;
        WorkoutWidgetModule.saveDataToSharedStorage([n, 'value ' + n], 'key' + n)
          .then(() => console.log('committed ' + n), (error) => console.log('failed ' + n + ': ' + error.message));
      }
      WorkoutWidgetModule.showWorkoutWidget('Push Day', 5, urls, urls, 3);
      setTimeout(burst, 0);
    }
    burst();)"));
  testsupport::FileWatch thumbnails(device / "AppGroup" / group, IN_MOVED_TO);
  testsupport::Subprocess app(bundle_.executable(), {"--device", device.string()});
  // Events, not time: a sanitized build is slow, and the limits are only a safety net.
  ASSERT_TRUE(thumbnails.waitFor(12, ".png", std::chrono::seconds(60))) << "no thumbnails were made";
  ASSERT_TRUE(app.waitForError("committed 200")) << app.err();
  ::kill(app.pid(), SIGKILL);
  const int status = app.wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << app.err();

  EXPECT_EQ(integrityCheck(device / "device.sqlite"), "ok");
  EXPECT_EQ(integrityCheck(foundation::UserDefaults::storeFile(device / "AppGroup" / group, group)), "ok");
  const auto saved = committed(app.err());
  ASSERT_GE(saved.size(), 200u);
  for (int n : saved)
    ASSERT_EQ(stored(device, "key" + std::to_string(n)),
              "[" + std::to_string(n) + ",\"value " + std::to_string(n) + "\"]")
        << n;
  int pngs = 0;
  for (const auto& entry : fs::directory_iterator(device / "AppGroup" / group))
    if (entry.path().extension() == ".png") {
      ++pngs;
      EXPECT_TRUE(isCompletePNG(entry.path(), 82, 82)) << entry.path();
    }
  EXPECT_GE(pngs, 3);

  // A write killed after naming its file aside leaves that name; the next write of the same file,
  // at the next launch, removes it.
  bundle_.setScript(
      appScript("WorkoutWidgetModule.showWorkoutWidget('Push Day', 5, " + urls_ + ", " + urls_ + ", 3);"));
  testsupport::Subprocess again(bundle_.executable(), {"--device", device.string(), "--until-idle"});
  const int againStatus = again.wait();
  ASSERT_TRUE(WIFEXITED(againStatus) && WEXITSTATUS(againStatus) == 0) << again.err();
  EXPECT_THAT(temporaryFiles(device), ::testing::IsEmpty());
  EXPECT_EQ(integrityCheck(device / "device.sqlite"), "ok");
}

// A small disk of the test's own: a tmpfs where this machine lets the test mount one (as root),
// else a file-size limit given to the app's process.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& mountPoint) : path_(mountPoint) {
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }

  const fs::path& path() const { return path_; }
  bool mounted() const { return mounted_; }
  const std::string& whyNotMounted() const { return why_; }

  // Takes every free byte with one file.
  void fill() {
    const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> chunk(64 * 1024, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  void free() { fs::remove(path_ / "filler"); }
  // Mounted again read-only or writable: true if it could be.
  bool remount(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", path_.c_str(), "tmpfs", flags, "size=4m,mode=0700") == 0;
  }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string why_;
};

// Starts a process under a file-size limit: a write past it fails (SIGXFSZ ignored) as a full
// disk fails the write.
std::unique_ptr<testsupport::Subprocess> startLimited(const fs::path& program,
                                                      const std::vector<std::string>& arguments, rlim_t maxFileBytes,
                                                      const std::map<std::string, std::string>& environment = {}) {
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = saved;
  limited.rlim_cur = maxFileBytes;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  auto process = std::make_unique<testsupport::Subprocess>(program, arguments, environment);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return process;
}

std::map<std::string, std::string> filesByName(const fs::path& directory, const std::string& extension) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory))
    if (entry.path().extension() == extension) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  return files;
}

TEST_F(StorageFaultTest, OnAFullDiskWritesFailAndSaySoAndEarlierFilesStayWhole) {
  SmallDisk disk(directory_.path() / "disk");
  if (!disk.mounted()) std::cerr << "no tmpfs (" << disk.whyNotMounted() << "): a file-size limit stands in\n";
  const auto device = disk.path() / "device";
  prepareDevice(device);
  const auto container = device / "AppGroup" / group;

  // With room: a value and six thumbnails.
  bundle_.setScript(
      appScript("WorkoutWidgetModule.saveDataToSharedStorage(['kept'], 'old');\n"
                "WorkoutWidgetModule.showWorkoutWidget('Push Day', 5, " +
                urls_ + ", " + urls_ + ", 3);"));
  {
    testsupport::Subprocess app(bundle_.executable(), {"--device", device.string(), "--until-idle"});
    const int status = app.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
    ASSERT_EQ(app.out(), "Called\nTruely saved\n");
  }
  const auto before = filesByName(container, ".png");
  ASSERT_EQ(before.size(), 6u);

  // Without: at a tap, a large value, a rest notification and thumbnails of other pictures.
  bundle_.setScript(appScript(std::string(R"(
    const wait = setTimeout(() => console.log('no tap came'), 60000);
    new NativeEventEmitter(WorkoutEventEmitter).addListener('logSet', () => {
      clearTimeout(wait);
      WorkoutWidgetModule.saveDataToSharedStorage(['x'.repeat(1 << 20)], 'old')
        .then(() => console.log('saved'), (error) => console.log('rejected ' + error.code + ': ' + error.message));
      WorkoutWidgetModule.startActivity('Push Day', '4', '2', '10', '60', '90', true);
      WorkoutWidgetModule.showWorkoutWidget('Leg Day', 5, [)") +
                              "'" + server_.url("/a.jpg?leg") + R"('], [], 3);
    });
    console.log('listening');)"));
  const std::vector<std::string> arguments{"--device", device.string(), "--until-idle"};
  // Its log says when the script's listener has reached the module: a tap before is dropped.
  const std::map<std::string, std::string> environment{{"LIFTWRIGHT_LOG", "scripthost=debug"}};
  auto app = disk.mounted() ? std::make_unique<testsupport::Subprocess>(bundle_.executable(), arguments, environment)
                            : startLimited(bundle_.executable(), arguments, 512 * 1024, environment);
  ASSERT_TRUE(app->waitForError("WorkoutEventEmitter: a listener for \"logSet\" is added")) << app->err();
  if (disk.mounted()) disk.fill();
  testsupport::Subprocess tap(testsupport::build::deviceTool, {"--device", device.string(), "tap", "logSet"});
  EXPECT_EQ(tap.wait(), 0) << tap.err();
  const int status = app->wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app->err();

  const auto suiteFile = foundation::UserDefaults::storeFile(container, group);
  EXPECT_THAT(app->err(), HasSubstr("rejected error: Failed to save data: device state " + suiteFile.string()));
  if (disk.mounted()) {
    EXPECT_THAT(app->err(), HasSubstr(suiteFile.string() + ": cannot read or write: disk full"));
    EXPECT_THAT(app->err(), HasSubstr("workout_widget_thumbnail0.png was not written"));
  }
  EXPECT_THAT(app->err(), Not(HasSubstr("uncaught exception")));
  EXPECT_THAT(app->out(), HasSubstr("Called\n"));
  EXPECT_THAT(app->out(), Not(HasSubstr("Truely saved")));
  // The notification may still fit in space the store already holds; if not, it says why.
  if (app->out().find("Add notification error : ") != std::string::npos) {
    EXPECT_THAT(app->out(), HasSubstr("disk full"));
  }
  EXPECT_EQ(filesByName(container, ".png"), before) << "a thumbnail that could not be written keeps its old file";

  if (disk.mounted()) {
    // A device made on a full disk cannot start, and says why and where.
    testsupport::Subprocess fresh(bundle_.executable(), {"--device", (disk.path() / "fresh").string(), "--until-idle"});
    const int freshStatus = fresh.wait();
    ASSERT_TRUE(WIFEXITED(freshStatus)) << "ended by a signal: " << fresh.err();
    EXPECT_EQ(WEXITSTATUS(freshStatus), 4);  // the device cannot be used
    EXPECT_THAT(fresh.err(), HasSubstr((disk.path() / "fresh" / "device.sqlite").string()));
    EXPECT_THAT(fresh.err(), HasSubstr("disk full"));
    // Nor can it start on a device it ran on before: it would lose every change it makes.
    testsupport::Subprocess again(bundle_.executable(), {"--device", device.string(), "--until-idle"});
    const int againStatus = again.wait();
    ASSERT_TRUE(WIFEXITED(againStatus)) << "ended by a signal: " << again.err();
    EXPECT_EQ(WEXITSTATUS(againStatus), 4) << again.err();
    EXPECT_THAT(again.err(), HasSubstr((device / "device.sqlite").string()));
    EXPECT_THAT(again.err(), HasSubstr("disk full"));
    disk.free();
  }
  EXPECT_EQ(integrityCheck(device / "device.sqlite"), "ok");
  EXPECT_EQ(integrityCheck(suiteFile), "ok");
  EXPECT_EQ(stored(device, "old"), R"(["kept"])");
  EXPECT_THAT(temporaryFiles(device), ::testing::IsEmpty());
}

// A device on a disk that cannot be written, its write-ahead log not yet copied into the database
// and no index of it beside (as a copy of a device leaves it): the readers read all of it, and
// what would write says why it cannot.
TEST_F(StorageFaultTest, OnADiskThatCannotBeWrittenReadersReadEverythingAndWritersSayWhy) {
  SmallDisk disk(directory_.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs to make read-only (" << disk.whyNotMounted() << ")";
  const auto device = disk.path() / "device";
  const auto tool = [&](const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"--device", device.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    auto run = std::make_unique<testsupport::Subprocess>(testsupport::build::deviceTool, arguments);
    run->wait();
    return run;
  };
  const auto exitCode = [](testsupport::Subprocess& run) {
    const int status = run.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(exitCode(*tool({"create"})), 0);
  ASSERT_EQ(exitCode(*tool({"set", "locale", "de_DE"})), 0);
  ASSERT_GT(fs::file_size(device / "device.sqlite-wal"), 0u) << "the change is still in the log";
  fs::remove(device / "device.sqlite-shm");
  ASSERT_TRUE(disk.remount(true)) << std::strerror(errno);

  auto status = tool({"status", "--json"});
  EXPECT_EQ(exitCode(*status), 0) << status->err();
  EXPECT_THAT(status->out(), HasSubstr("\"locale\": \"de_DE\""));
  auto events = tool({"events"});
  EXPECT_EQ(exitCode(*events), 0) << events->err();
  EXPECT_THAT(events->out(), HasSubstr("value=de_DE"));
  auto set = tool({"set", "locale", "fr_FR"});
  EXPECT_EQ(exitCode(*set), 1);
  EXPECT_THAT(set->err(), HasSubstr("readonly"));
  testsupport::Subprocess app(bundle_.executable(), {"--device", device.string(), "--until-idle"});
  const int appStatus = app.wait();
  ASSERT_TRUE(WIFEXITED(appStatus)) << app.err();
  EXPECT_EQ(WEXITSTATUS(appStatus), 4) << app.err();

  ASSERT_TRUE(disk.remount(false));
  EXPECT_EQ(exitCode(*tool({"set", "locale", "fr_FR"})), 0) << "writable again, the device is whole";
}

}  // namespace storagefault
