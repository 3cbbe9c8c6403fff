/*
 * Turns a request into a reply in two stages: refused() checks where it comes from, then answer()
 * picks a page file, the hub's state, the stream flag, an image or an action. Actions go through
 * act(), which reads the JSON body, calls the matching device command and turns what is thrown
 * into a status and a text. starting_ is shared between threads: while it is not zero an app start
 * is under way, and a tap or an open waits for an app to hold the device.
 */
#include "simulator/serve/PageRoutes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/foundation/JSONReading.h"
#include "platform/os/Logger.h"
#include "simulator/commands/DeviceCommands.h"
#include "simulator/control/ControlChannel.h"
#include "simulator/device/Device.h"
#include "simulator/device/DeviceWatch.h"
#include "simulator/serve/DeviceFeed.h"
#include "simulator/serve/PageFiles.h"

namespace devicetool {
namespace {

const os::Logger log("serve");

// A request refused with a status and a short reason.
struct HttpRefusal {
  // The type does not derive from std::exception, so a handler for that does not catch it: code
  // that calls a function throwing it needs a catch of its own.
  int status;
  std::string reason;
};

// Image names as the app writes them into its container; nothing that leaves it.
const std::regex imageName(R"([A-Za-z0-9_][A-Za-z0-9_.-]{0,200}\.png)");
constexpr std::size_t maximumImage = 32 * 1024 * 1024;
constexpr auto actionTimeout = device::ControlChannel::defaultTimeout;
// Both blocks() and answer() test this prefix, so the requests that read an image are the ones
// announced as blocking.
constexpr const char* imagesPrefix = "/images/";
// Scripts load only from this server and do not run inline, while inline styles and data: images
// are let through. No other page may frame this one.
constexpr const char* contentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The text of a URL's path segment, its %XX escapes decoded; nullopt for a broken escape.
std::optional<std::string> decodeSegment(std::string_view segment) {
  std::string text;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      text += segment[i];
      continue;
    }
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must lie inside the segment. For "%4" i + 2 is 2 and so is the size, which makes
    // it broken; "%41" has size 3 and gives 4 * 16 + 1 = 65, an 'A'.
    if (i + 2 >= segment.size()) return std::nullopt;
    const int high = hex(segment[i + 1]), low = hex(segment[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

// The container's PNG file of that name, read without following links.
std::string readImage(const std::filesystem::path& container, const std::string& name) {
  // The whole name must match, so it holds no slash and does not begin with a dot, which rules out
  // "..".
  if (!std::regex_match(name, imageName))
    throw HttpRefusal{400, "not an image name: a PNG file's name in the container"};
  const int directory = ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) throw HttpRefusal{404, "no such image"};
  // O_NOFOLLOW makes a symbolic link fail here like a missing file, and O_NONBLOCK keeps the open
  // from waiting for a writer when the name is a FIFO.
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(directory);
  if (fd < 0) throw HttpRefusal{404, "no such image"};
  struct stat info {};
  std::string bytes;
  // Asked of the open descriptor rather than the name, so the type and size belong to the very
  // file that is read.
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && static_cast<std::size_t>(info.st_size) <= maximumImage) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    // One read may give fewer bytes than asked for, so the next goes on from got. End of file or
    // an error ends the loop, and the resize cuts off what was not filled.
    for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    bytes.resize(got);
  }
  ::close(fd);
  // The refusals wait until fd is closed, as no destructor would close it. This one goes first
  // because st_size says nothing when fstat has failed.
  if (!regular) throw HttpRefusal{404, "no such image"};
  if (bytes.size() > maximumImage || static_cast<std::size_t>(info.st_size) > maximumImage)
    throw HttpRefusal{413, "the image is too large"};
  // The name alone does not make it a PNG. A file shorter than the signature is refused here too.
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) throw HttpRefusal{415, "not a PNG file"};
  return bytes;
}

// Reads one typed member of an action's body. A missing key and a value of the wrong type both
// become a 400 that ends in `what`: {"seconds": "5"} read as a double is told that "seconds" must
// be a number of seconds.
template <class T>
T field(const nlohmann::json& body, const char* key, const char* what) {
  if (!body.contains(key)) throw HttpRefusal{400, std::string("missing \"") + key + "\": " + what};
  try {
    return body[key].get<T>();
  } catch (const nlohmann::json::exception&) {
    throw HttpRefusal{400, std::string("\"") + key + "\" must be " + what};
  }
}

// Waits, woken by the device's changes, until an app holds the device or `starting` (read each
// time) is no longer set; at most until `deadline`.
void awaitHolder(const std::filesystem::path& directory, const std::atomic<pid_t>& starting,
                 std::chrono::steady_clock::time_point deadline) {
  // Made before the holder is first read, so that the watch already exists when the loop goes from
  // that check to its wait.
  device::DeviceWatch watch(directory);
  while (!device::DeviceLock::holder(directory).value_or(0) && starting.load() != 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew on each round, so repeated wake-ups do not stretch the
    // wait. Running out is no error: the caller goes on to its command.
    if (left.count() <= 0) return;
    watch.wait(left);
  }
}

bool isAction(std::string_view path) {
  // act() takes an action it does not test for by name as a change of settings, so a path added
  // here needs its own branch there.
  static const std::vector<std::string_view> actions = {"/api/tap",      "/api/open",      "/api/clock/advance",
                                                        "/api/settings", "/api/app/start", "/api/app/stop"};
  return std::find(actions.begin(), actions.end(), path) != actions.end();
}

}  // namespace

HttpReply HttpReply::text(int status, const std::string& text) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::make_shared<const std::string>(text + "\n");
  return reply;
}

PageRoutes::PageRoutes(Context context) : context_(std::move(context)) {
  const auto port = std::to_string(context_.port);
  // Compared whole, port included, so a Host without the port does not match. The first entry is
  // also the address that the refusal names.
  hosts_ = {"127.0.0.1:" + port, "localhost:" + port};
}

bool PageRoutes::blocks(const HttpRequest& request) {
  return request.method == "POST" || request.path().starts_with(imagesPrefix);
}

std::optional<HttpReply> PageRoutes::refused(const HttpRequest& request) const {
  const auto ours = [this](std::string_view host) {
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
  };
  if (!ours(request.header("host"))) return HttpReply::text(403, "this server answers only to " + hosts_.front());
  const auto origin = request.header("origin");
  const bool fromPage = origin.starts_with("http://") && ours(origin.substr(7));
  // A POST without an Origin is refused, since an empty origin is not fromPage. Other methods are
  // held to the check only when they carry the header.
  if (request.method == "POST" ? !fromPage : (request.hasHeader("origin") && !fromPage))
    return HttpReply::text(403, "only this server's own page may do that");
  // A browser names where a request comes from, also where it sends no Origin (an image, a
  // script): from another site it may only open the page, as a link does.
  const auto site = request.header("sec-fetch-site");
  // "same-site" is refused like "cross-site": a page on another port of the same host sends it and
  // is not this server's own.
  if (request.hasHeader("sec-fetch-site") && site != "same-origin" && site != "none" &&
      !(request.method == "GET" && request.header("sec-fetch-mode") == "navigate" && pageFile(request.path())))
    return HttpReply::text(403, "only this server's own page may do that");
  return std::nullopt;
}

HttpReply PageRoutes::answer(const HttpRequest& request) {
  if (auto refusal = refused(request)) return *refusal;
  const auto path = request.path();
  if (request.method == "GET") {
    if (const auto file = pageFile(path)) {
      HttpReply reply;
      reply.contentType = std::string(file->contentType);
      reply.body = std::make_shared<const std::string>(file->bytes);
      reply.headers.emplace_back("Content-Security-Policy", contentSecurityPolicy);
      return reply;
    }
    if (path == "/api/state") {
      HttpReply reply;
      reply.contentType = "application/json";
      reply.body = context_.hub->state();
      return reply;
    }
    if (path == "/api/stream") {
      HttpReply reply;
      reply.stream = true;
      return reply;
    }
    if (path.starts_with(imagesPrefix)) {
      // Decoding comes after the prefix is cut off, so "%2F" can put a slash into the name; the
      // test below answers that with a 404.
      const auto name = decodeSegment(path.substr(std::string_view(imagesPrefix).size()));
      if (!name) return HttpReply::text(400, "not an image name: a PNG file's name in the container");
      if (name->find('/') != std::string::npos) return HttpReply::text(404, "not found");
      try {
        const auto device = device::Device::open(context_.directory);
        HttpReply reply;
        reply.contentType = "image/png";
        reply.body =
            std::make_shared<const std::string>(readImage(device->appGroupContainer("group.trainova.ai"), *name));
        return reply;
      } catch (const HttpRefusal& refusal) {
        return HttpReply::text(refusal.status, refusal.reason);
      } catch (const std::exception& error) {
        return HttpReply::text(500, error.what());
      }
    }
  }
  // The five characters are "/api/", so "/api/app/start" becomes "app/start". Methods other than
  // GET and POST end in the 404 below.
  if (request.method == "POST" && isAction(path)) return act(std::string(path.substr(5)), request.body);
  return HttpReply::text(404, "not found");
}

HttpReply PageRoutes::act(const std::string& action, const std::string& text) {
  namespace bounds = devicetool::bounds;
  const auto& directory = context_.directory;
  try {
    // An empty body stands for an object without members, so app/start and app/stop can be sent
    // with none.
    const auto body = foundation::readJSON(text.empty() ? "{}" : text);
    if (!body.is_object()) throw HttpRefusal{400, "the body must be a JSON object"};
    // An app just started from the page may not hold the device yet: an action waits for it.
    const auto awaitStart = [&] {
      if (starting_.load() != 0) awaitHolder(directory, starting_, std::chrono::steady_clock::now() + actionTimeout);
    };

    if (action == "tap") {
      awaitStart();
      const auto reaction = devicetool::tap(directory, field<std::string>(body, "action", "one of the six actions"));
      return HttpReply::text(200, reaction.text());
    }
    if (action == "open") {
      awaitStart();
      const auto opened =
          devicetool::openURL(directory, field<std::string>(body, "url", "a URL"), {.launched = context_.reap});
      if (opened.outcome == OpenResult::Outcome::opened) return HttpReply::text(200, opened.reaction.text());
      return HttpReply::text(202, "launched the app to open it");
    }
    if (action == "app/start") {
      // Marked before the start, so that an action sent meanwhile waits for the app.
      starting_ = -1;
      try {
        const auto pid = devicetool::startApp(directory);
        context_.reap(pid);
        starting_ = 0;
        return HttpReply::text(202, "started (pid " + std::to_string(pid) + ")");
      } catch (...) {
        // Cleared on failure too, or later taps and opens would wait up to actionTimeout for an
        // app that is not coming.
        starting_ = 0;
        throw;
      }
    }
    if (action == "app/stop")
      return HttpReply::text(202, "stopping (pid " + std::to_string(devicetool::stopApp(directory)) + ")");
    if (action == "clock/advance") {
      devicetool::advanceClock(directory, field<double>(body, "seconds", "a number of seconds"));
      return HttpReply::text(200, "ok");
    }
    // settings: one at a time
    if (body.size() != 1) throw HttpRefusal{400, "one setting at a time"};
    if (body.contains("liveActivities")) {
      devicetool::setLiveActivities(directory, field<bool>(body, "liveActivities", "true or false"));
    } else if (body.contains("notifications")) {
      const auto value = field<std::string>(body, "notifications", "\"allow\" or \"deny\"");
      if (value != "allow" && value != "deny")
        throw HttpRefusal{400, "\"notifications\" must be \"allow\" or \"deny\""};
      devicetool::setNotifications(directory, value == "allow");
    } else if (body.contains("locale")) {
      devicetool::setLocale(directory, field<std::string>(body, "locale", "a locale"));
    } else if (body.contains("timeZone")) {
      devicetool::setTimeZone(directory, field<std::string>(body, "timeZone", "a time zone"));
    } else if (body.contains("widgets")) {
      devicetool::setWidgets(directory, field<std::vector<std::string>>(body, "widgets", "a list of widget kinds"));
    } else {
      throw HttpRefusal{400, "not a setting (liveActivities, notifications, locale, timeZone, widgets)"};
    }
    return HttpReply::text(200, "ok");
  } catch (const HttpRefusal& refusal) {
    return HttpReply::text(refusal.status, refusal.reason);
  } catch (const devicetool::Refusal& refusal) {
    // A refusal below 500 is an answer to the caller and stays out of the log.
    if (refusal.httpStatus() >= 500) log.error(action + ": " + refusal.what());
    return HttpReply::text(refusal.httpStatus(), refusal.what());
  } catch (const std::exception& error) {
    log.error(action + ": " + error.what());
    return HttpReply::text(500, error.what());
  }
}

}  // namespace devicetool
