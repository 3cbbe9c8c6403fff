#include "simulator/serve/DeviceServer.h"

#include <fcntl.h>
#include <poll.h>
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

#include "platform/dispatch/Thread.h"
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
  int status;
  std::string reason;
};

// Image names as the app writes them into its container; nothing that leaves it.
const std::regex imageName(R"([A-Za-z0-9_][A-Za-z0-9_.-]{0,200}\.png)");
constexpr std::size_t maximumImage = 32 * 1024 * 1024;
constexpr std::size_t maximumBody = 64 * 1024;
constexpr auto actionTimeout = device::ControlChannel::defaultTimeout;
namespace bounds = devicetool::bounds;
using devicetool::OpenResult;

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
  if (!std::regex_match(name, imageName))
    throw HttpRefusal{400, "not an image name: a PNG file's name in the container"};
  const int directory = ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) throw HttpRefusal{404, "no such image"};
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(directory);
  if (fd < 0) throw HttpRefusal{404, "no such image"};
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
  if (!regular) throw HttpRefusal{404, "no such image"};
  if (bytes.size() > maximumImage || static_cast<std::size_t>(info.st_size) > maximumImage)
    throw HttpRefusal{413, "the image is too large"};
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) throw HttpRefusal{415, "not a PNG file"};
  return bytes;
}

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
  device::DeviceWatch watch(directory);
  while (!device::DeviceLock::holder(directory).value_or(0) && starting.load() != 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    watch.wait(left);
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
    res.set_content(std::string(file->bytes), std::string(file->contentType));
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
    res.set_chunked_content_provider("text/event-stream",
                                     [this, slot, cursor, started](std::size_t, httplib::DataSink& sink) {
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
    } catch (const HttpRefusal& refusal) {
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
  const auto& directory = options_.directory;
  try {
    const auto body = foundation::readJSON(text.empty() ? "{}" : text);
    if (!body.is_object()) throw HttpRefusal{400, "the body must be a JSON object"};
    // An app just started from the page may not hold the device yet: an action waits for it.
    const auto awaitStart = [&] {
      if (starting_.load() != 0) awaitHolder(directory, starting_, std::chrono::steady_clock::now() + actionTimeout);
    };

    if (action == "tap") {
      awaitStart();
      devicetool::tap(directory, field<std::string>(body, "action", "one of the six actions"), bounds::defaultTimeout);
      return "ok";
    }
    if (action == "open") {
      awaitStart();
      const auto opened = devicetool::openURL(directory, field<std::string>(body, "url", "a URL"),
                                              {.launched = [this](pid_t pid) { feed_->reap(pid); }});
      if (opened.outcome == OpenResult::Outcome::opened) return "ok";
      status = 202;
      return "launched the app to open it";
    }
    if (action == "app/start") {
      // Marked before the start, so that an action sent meanwhile waits for the app.
      starting_ = -1;
      try {
        const auto pid = devicetool::startApp(directory);
        feed_->reap(pid);
        starting_ = 0;
        status = 202;
        return "started (pid " + std::to_string(pid) + ")";
      } catch (...) {
        starting_ = 0;
        throw;
      }
    }
    if (action == "app/stop") {
      const auto pid = devicetool::stopApp(directory);
      status = 202;
      return "stopping (pid " + std::to_string(pid) + ")";
    }
    if (action == "clock/advance") {
      devicetool::advanceClock(directory, field<double>(body, "seconds", "a number of seconds"));
      return "ok";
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
    return "ok";
  } catch (const HttpRefusal& refusal) {
    status = refusal.status;
    return refusal.reason;
  } catch (const devicetool::Refusal& refusal) {
    status = refusal.httpStatus();
    if (status >= 500) log.error(action + ": " + refusal.what());
    return refusal.what();
  } catch (const std::exception& error) {
    log.error(action + ": " + error.what());
    status = 500;
    return error.what();
  }
}

void DeviceServer::serveUntil(int stopFd) {
  // The server's own loop on a thread of its own, while this one waits for the word to stop.
  struct Serving {};
  dispatch::Thread<Serving> serving("Serve");
  serving.post([this] { run(); });
  pollfd stop{stopFd, POLLIN, 0};
  while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
  }
  this->stop();
  serving.finish();
}

}  // namespace devicetool
