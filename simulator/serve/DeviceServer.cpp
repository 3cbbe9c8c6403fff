#include "simulator/serve/DeviceServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <regex>
#include <set>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "simulator/control/ControlChannel.h"
#include "simulator/device/Device.h"
#include "simulator/device/DeviceWatch.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/os/Logger.h"
#include "simulator/commands/AppControl.h"
#include "simulator/serve/DeviceFeed.h"
#include "simulator/serve/PageFiles.h"

namespace devicetool {
namespace {

const os::Logger log("serve");

// A request refused with a status and a short reason.
struct Refusal {
  int status;
  std::string reason;
};

const std::set<std::string> actions = {"increaseReps",   "decreaseReps", "increaseWeight",
                                       "decreaseWeight", "logSet",       "loadHistory"};

// Image names as the app writes them into its container; nothing that leaves it.
const std::regex imageName(R"([A-Za-z0-9_][A-Za-z0-9_.-]{0,200}\.png)");
constexpr std::size_t maximumImage = 32 * 1024 * 1024;
constexpr std::size_t maximumBody = 64 * 1024;
constexpr auto actionTimeout = device::ControlChannel::defaultTimeout;

void refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void common(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
}

// The container's PNG file of that name, read without following links.
std::string readImage(const std::filesystem::path& container, const std::string& name) {
  if (!std::regex_match(name, imageName)) throw Refusal{400, "not an image name: a PNG file's name in the container"};
  const int directory = ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) throw Refusal{404, "no such image"};
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(directory);
  if (fd < 0) throw Refusal{404, "no such image"};
  struct stat info {};
  std::string bytes;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && static_cast<std::size_t>(info.st_size) <= maximumImage) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    bytes.resize(got);
  }
  ::close(fd);
  if (!regular) throw Refusal{404, "no such image"};
  if (bytes.size() > maximumImage || static_cast<std::size_t>(info.st_size) > maximumImage)
    throw Refusal{413, "the image is too large"};
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) throw Refusal{415, "not a PNG file"};
  return bytes;
}

template <class T>
T field(const nlohmann::json& body, const char* key, const char* what) {
  if (!body.contains(key)) throw Refusal{400, std::string("missing \"") + key + "\": " + what};
  try {
    return body[key].get<T>();
  } catch (const nlohmann::json::exception&) {
    throw Refusal{400, std::string("\"") + key + "\" must be " + what};
  }
}

// Waits, woken by the device's changes, until an app holds the device or `starting` (read each
// time) is no longer set; at most until `deadline`.
void awaitHolder(const std::filesystem::path& directory, const std::atomic<pid_t>& starting,
                 std::chrono::steady_clock::time_point deadline) {
  device::DeviceWatch watch(directory);
  while (!device::DeviceLock::holder(directory).value_or(0) && starting.load() != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    watch.wait(left);
  }
}

std::string appReply(device::Device& device, const std::vector<std::string>& words,
                     const std::atomic<pid_t>& starting) {
  // An app just started from the page may not hold the device yet: the action waits for it.
  if (starting.load() != 0)
    awaitHolder(device.directory(), starting, std::chrono::steady_clock::now() + actionTimeout);
  try {
    const auto reply = sendToApp(device, words, actionTimeout);
    if (reply != "ok") throw Refusal{409, reply.starts_with("error: ") ? reply.substr(7) : reply};
    return "ok";
  } catch (const device::NoAppRunning&) {
    throw Refusal{409, "no app is running on the device"};
  } catch (const device::DeviceError& error) {
    throw Refusal{504, error.what()};
  }
}

}  // namespace

DeviceServer::DeviceServer(ServeOptions options)
    : options_(std::move(options)), hub_(std::make_shared<FeedHub>()), server_(std::make_unique<httplib::Server>()) {
  // A stream holds its thread: room for every stream allowed, and for the requests beside them.
  const std::size_t threads = options_.maximumStreams + 16;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(maximumBody);
  server_->set_keep_alive_timeout(2);
  routes();
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) throw std::runtime_error(std::string("cannot listen on ") + host + ": " + std::strerror(errno));
  } else {
    if (!server_->bind_to_port(host, options_.port)) {
      const int error = errno;
      throw std::runtime_error(std::string("cannot listen on ") + host + ":" + std::to_string(options_.port) + ": " +
                               (error == EADDRINUSE ? "the port is in use (choose another with --port N, or 0 for "
                                                      "a free one)"
                                                    : std::strerror(error)));
    }
    port_ = options_.port;
  }
  feed_ = std::make_unique<DeviceFeed>(options_.directory, hub_);
}

DeviceServer::~DeviceServer() {
  stop();
  feed_.reset();
}

std::string DeviceServer::url() const { return "http://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

void DeviceServer::run() { server_->listen_after_bind(); }

void DeviceServer::stop() {
  hub_->close();
  server_->stop();
}

void DeviceServer::routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    common(res);
    const auto port = std::to_string(port_);
    const std::set<std::string> hosts = {std::string(host) + ":" + port, "localhost:" + port};
    if (!hosts.contains(req.get_header_value("Host"))) {
      refuse(res, 403, "this server answers only to " + std::string(host) + ":" + port);
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto origin = req.get_header_value("Origin");
    const bool ours = hosts.contains(origin.starts_with("http://") ? origin.substr(7) : std::string());
    if (req.method == "POST" ? !ours : (req.has_header("Origin") && !ours)) {
      refuse(res, 403, "only this server's own page may do that");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) refuse(res, res.status, res.status == 404 ? "not found" : "bad request");
  });

  server_->Get(R"(/(|index\.html|app\.js|style\.css))", [](const httplib::Request& req, httplib::Response& res) {
    const auto file = pageFile(req.path);
    if (!file) return refuse(res, 404, "not found");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                   "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set_content(std::string(file->bytes), std::string(file->contentType).c_str());
  });

  server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(hub_->state(), "application/json");
  });

  server_->Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) {
    if (++streams_ > options_.maximumStreams) {
      --streams_;
      return refuse(res, 503, "busy: " + std::to_string(options_.maximumStreams) + " streams are open");
    }
    // Held by the provider, which the server drops when the stream ends however it ends.
    auto slot = std::shared_ptr<void>(nullptr, [this](void*) { --streams_; });
    auto cursor = std::make_shared<std::uint64_t>(0);
    auto started = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream", [this, slot, cursor, started](std::size_t, httplib::DataSink& sink) {
          std::string text;
          if (!*started) {
            *started = true;
            text = "retry: 1000\n\n" + hub_->welcome(*cursor);
          } else {
            text = hub_->next(*cursor, options_.keepAlive);
            if (hub_->closed()) {
              sink.done();
              return true;
            }
            if (text.empty()) text = ": still here\n\n";
          }
          return sink.write(text.data(), text.size());
        });
  });

  server_->Get(R"(/images/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    try {
      const auto device = device::Device::open(options_.directory);
      res.set_content(readImage(device->appGroupContainer("group.trainova.ai"), req.matches[1]), "image/png");
    } catch (const Refusal& refusal) {
      refuse(res, refusal.status, refusal.reason);
    } catch (const std::exception& error) {
      refuse(res, 500, error.what());
    }
  });

  server_->Post(R"(/api/(tap|open|clock/advance|settings|app/start|app/stop))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  int status = 200;
                  const auto text = reply(req.matches[1], req.body, status);
                  if (status >= 400) return refuse(res, status, text);
                  res.status = status;
                  res.set_content(text + "\n", "text/plain; charset=utf-8");
                });
}

std::string DeviceServer::reply(const std::string& action, const std::string& text, int& status) {
  try {
    const auto body = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
    if (!body.is_object()) throw Refusal{400, "the body must be a JSON object"};
    std::shared_ptr<device::Device> device;
    try {
      device = device::Device::open(options_.directory);
    } catch (const std::exception& error) {
      throw Refusal{409, error.what()};
    }
    // What this request writes is dated on the device's clock, as the tool's commands date it.
    const dispatch::Clock::ThreadOverride deviceTime(std::make_shared<dispatch::DeviceClock>(device->clockOffset()));

    if (action == "tap") {
      const auto name = field<std::string>(body, "action", "one of the six actions");
      if (!actions.contains(name)) throw Refusal{400, "not an action: '" + name + "'"};
      return appReply(*device, {"tap", name}, starting_);
    }
    if (action == "open") {
      const auto url = field<std::string>(body, "url", "a URL");
      if (url.empty() || !foundation::isValidUTF8(url)) throw Refusal{400, "\"url\" must be a URL"};
      try {
        return appReply(*device, {"open", url}, starting_);
      } catch (const Refusal&) {
        if (device::DeviceLock::holder(options_.directory)) throw;
      }
      // As the phone launches an app for a link of its scheme.
      try {
        feed_->reap(startApp(*device, {"--open-url", url, "--until-idle"}));
      } catch (const std::runtime_error& error) {
        throw Refusal{409, error.what()};
      }
      status = 202;
      return "launched the app to open it";
    }
    if (action == "app/start") {
      if (const auto holder = device::DeviceLock::holder(options_.directory))
        throw Refusal{409, "an app is running on the device" + (*holder ? " (pid " + std::to_string(*holder) + ")" : "")};
      try {
        const auto pid = startApp(*device, {});
        starting_ = pid;
        feed_->reap(pid);
        // Answers once the app holds the device (or ended, or took too long): the page's next
        // action finds it.
        device::DeviceWatch watch(options_.directory);
        const auto deadline = std::chrono::steady_clock::now() + actionTimeout;
        for (;;) {
          const auto holder = device::DeviceLock::holder(options_.directory);
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          // An app that ends at once (reaped by the feed) writes its reason to app.err: a wake.
          const bool ended = ::kill(pid, 0) != 0;
          if ((holder && *holder == pid) || ended || left.count() <= 0) break;
          watch.wait(left);
        }
        starting_ = 0;
        status = 202;
        return "started (pid " + std::to_string(pid) + ")";
      } catch (const std::runtime_error& error) {
        throw Refusal{409, error.what()};
      }
    }
    if (action == "app/stop") {
      const auto holder = device::DeviceLock::holder(options_.directory);
      if (!holder || *holder <= 0) throw Refusal{409, "no app is running on the device"};
      if (::kill(*holder, SIGTERM) != 0) throw Refusal{409, std::string("cannot stop it: ") + std::strerror(errno)};
      status = 202;
      return "stopping (pid " + std::to_string(*holder) + ")";
    }
    if (action == "clock/advance") {
      const auto seconds = field<double>(body, "seconds", "a number of seconds");
      if (!(seconds >= 0.001 && seconds <= 3.2e8)) throw Refusal{400, "\"seconds\" must be within 0.001 ... 3.2e8"};
      device->advanceClock(std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
      return "ok";
    }
    // settings: one at a time
    if (body.size() != 1) throw Refusal{400, "one setting at a time"};
    if (body.contains("liveActivities")) {
      device->settings().setLiveActivitiesEnabled(field<bool>(body, "liveActivities", "true or false"));
    } else if (body.contains("notifications")) {
      const auto value = field<std::string>(body, "notifications", "\"allow\" or \"deny\"");
      if (value != "allow" && value != "deny") throw Refusal{400, "\"notifications\" must be \"allow\" or \"deny\""};
      device->settings().setNotificationPermission(value == "allow" ? device::NotificationPermission::allow
                                                                    : device::NotificationPermission::deny);
    } else if (body.contains("locale")) {
      const auto locale = field<std::string>(body, "locale", "a locale");
      // ICU takes nearly any text; a locale identifier is letters, digits and a few marks.
      if (!std::regex_match(locale, std::regex(R"([A-Za-z0-9_@=;.-]+)")) || !foundation::Locale::isValidIdentifier(locale))
        throw Refusal{400, "not a locale"};
      device->settings().setLocaleIdentifier(locale);
    } else if (body.contains("timeZone")) {
      const auto zone = field<std::string>(body, "timeZone", "a time zone");
      if (!foundation::isValidUTF8(zone) || !foundation::TimeZone::isKnownIdentifier(zone))
        throw Refusal{400, "not a known time zone"};
      device->settings().setTimeZoneIdentifier(zone);
    } else if (body.contains("widgets")) {
      const auto kinds = field<std::vector<std::string>>(body, "widgets", "a list of widget kinds");
      for (const auto& kind : kinds)
        if (kind.empty() || kind.size() > 200 || !foundation::isValidUTF8(kind)) throw Refusal{400, "not a widget kind"};
      device->widgets().setInstalled(kinds);
    } else {
      throw Refusal{400, "not a setting (liveActivities, notifications, locale, timeZone, widgets)"};
    }
    return "ok";
  } catch (const Refusal& refusal) {
    status = refusal.status;
    return refusal.reason;
  } catch (const std::exception& error) {
    log.error(action + ": " + error.what());
    status = 500;
    return error.what();
  }
}

}  // namespace devicetool
