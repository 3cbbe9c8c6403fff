#include "simulator/control/ControlChannel.h"

#include <sys/stat.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdio>
#include <list>
#include <optional>

#include "platform/dispatch/Thread.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/os/Logger.h"
#include "simulator/device/Database.h"

namespace device {
namespace {

using asio::local::stream_protocol;

constexpr os::Logger controlLog("device");

std::string escape(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (c == '%')
      out += "%25";
    else if (c == ' ')
      out += "%20";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::string unescape(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size()) {
      const auto code = word.substr(i + 1, 2);
      const char decoded = code == "25" ? '%' : code == "20" ? ' ' : code == "0A" ? '\n' : '\0';
      if (decoded) {
        out += decoded;
        i += 2;
        continue;
      }
    }
    out += word[i];
  }
  return out;
}

std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  const double value = static_cast<double>(duration.count()) / 1000;
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f s" : "%.3g s", value);
  return text;
}

// The identity of the file at `path`, to tell our socket from one put in its place.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}

}  // namespace

// Serves the socket on the channel's thread. Each connection carries one command line; its reply
// is written when the handler gives it, from whatever thread, so a command that waits (a tap
// waiting for its intent) holds neither the thread nor other connections. Every connection has a
// deadline at each step (its line, its reply, the writing of it), so none is held for good.
class ControlChannel::Server {
 public:
  Server(dispatch::Mailbox self, const std::filesystem::path& socket, std::vector<ControlRoute> routes,
         const ControlLimits& limits)
      : self_(std::move(self)),
        routes_(std::move(routes)),
        limits_(limits),
        acceptor_(self_.context()),
        retry_(self_.context()) {
    try {
      std::error_code ignored;
      std::filesystem::remove(socket, ignored);
      acceptor_.open();
      acceptor_.bind(stream_protocol::endpoint(socket.string()));
      std::filesystem::permissions(socket, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      acceptor_.listen();
    } catch (const std::exception& error) {
      throw DeviceError("device control socket " + socket.string() + ": " + error.what());
    }
    path_ = socket;
    identity_ = fileIdentity(socket);
    delay_ = limits_.firstRetry;
    accept();
  }

  ~Server() {
    std::error_code ignored;
    acceptor_.close(ignored);
    for (auto& connection : open_) connection->socket.close(ignored);
    // Another app may have put its socket here since (one started without the device's lock).
    if (identity_ && fileIdentity(path_) == identity_) std::filesystem::remove(path_, ignored);
  }

 private:
  struct Connection {
    explicit Connection(stream_protocol::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    stream_protocol::socket socket;
    asio::steady_timer timer;  // the deadline of the step it is in
    asio::streambuf buffer{ControlChannel::maximumLine};
    bool requested = false;  // its line has come
    bool answered = false;   // its reply is being written
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void accept() {
    acceptor_.async_accept([this](const asio::error_code& error, stream_protocol::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) return retryAccept(error);
      if (delay_ != limits_.firstRetry) controlLog.info("control socket: accepting connections again");
      delay_ = limits_.firstRetry;
      admit(std::move(socket));
      accept();
    });
  }

  // Running out of file descriptors (or another passing failure) must not end the channel: the
  // connection waits in the socket's backlog until the next try.
  void retryAccept(const asio::error_code& error) {
    if (delay_ == limits_.firstRetry)
      controlLog.warning("control socket: cannot accept a connection: " + error.message() + "; trying again");
    retry_.expires_after(delay_);
    delay_ = std::min(delay_ * 2, limits_.lastRetry);
    retry_.async_wait([this](const asio::error_code& cancelled) {
      if (!cancelled) accept();
    });
  }

  void admit(stream_protocol::socket socket) {
    if (open_.size() >= limits_.connections) {
      const auto idle = std::find_if(open_.begin(), open_.end(), [](const auto& c) { return !c->requested; });
      if (idle == open_.end()) {
        // Each waits for its command; the newcomer hears why it is turned away.
        const std::string busy =
            "error: the app is busy with " + std::to_string(open_.size()) + " commands; try again\n";
        asio::error_code ignored;
        socket.non_blocking(true, ignored);
        asio::write(socket, asio::buffer(busy), ignored);
        return;
      }
      close(*idle);
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    open_.push_back(connection);
    deadline(connection, limits_.requestTime, [this, connection] { close(connection); });
    asio::async_read_until(
        connection->socket, connection->buffer, '\n', [this, connection](const asio::error_code& error, std::size_t) {
          if (error == asio::error::not_found)
            return finish(connection,
                          "error: the command line is longer than " + std::to_string(maximumLine / 1024) + " KiB");
          if (error || !connection->socket.is_open()) return close(connection);
          std::istream in(&connection->buffer);
          std::string line;
          std::getline(in, line);
          request(connection, line);
        });
  }

  void request(const ConnectionPtr& connection, const std::string& line) {
    connection->requested = true;
    auto within = limits_.replyTime;
    std::string late = "the app gave no answer";
    if (const auto parsed = parseRequest(line); parsed.error.empty())
      for (const auto& route : routes_)
        if (route.command == parsed.words[0] && route.replyTime) {
          if (const auto asked = route.replyTime({parsed.words.begin() + 1, parsed.words.end()})) {
            within = *asked;
            late = route.late;
          }
          break;
        }
    deadline(connection, within,
             [this, connection, late, within] { finish(connection, "error: " + late + " within " + seconds(within)); });
    // The reply may come from another thread, and after the channel has gone: then nothing
    // takes it, and it holds nothing of the connection.
    ControlChannel::answer(routes_, line, [self = self_, weak = std::weak_ptr(connection), this](std::string reply) {
      // A reply is the app's work until it is written: an app that ends once it is idle answers
      // the command that made it so first.
      dispatch::WorkTracker::begin();
      std::shared_ptr<void> pending(nullptr, [](void*) { dispatch::WorkTracker::end(); });
      self.schedule([this, weak, reply = std::move(reply), pending] {
        if (auto open = weak.lock()) finish(open, reply, pending);
      });
    });
  }

  // Writes the reply (one line) and closes the connection; `pending` is held until then.
  void finish(const ConnectionPtr& connection, std::string reply, std::shared_ptr<void> pending = nullptr) {
    if (connection->answered || !connection->socket.is_open()) return;
    connection->answered = true;
    std::replace_if(
        reply.begin(), reply.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    auto text = std::make_shared<std::string>(std::move(reply) + "\n");
    // A reader that never reads does not keep it.
    deadline(connection, limits_.requestTime, [this, connection] { close(connection); });
    asio::async_write(connection->socket, asio::buffer(*text),
                      [this, connection, text, pending = std::move(pending)](const asio::error_code&, std::size_t) {
                        close(connection);
                      });
  }

  // By value: a caller may pass an element of open_, which the remove below destroys.
  void close(ConnectionPtr connection) {  // NOLINT(performance-unnecessary-value-param)
    asio::error_code ignored;
    connection->timer.cancel();
    connection->socket.close(ignored);
    open_.remove(connection);
  }

  template <class Expired>
  void deadline(const ConnectionPtr& connection, std::chrono::milliseconds after, Expired expired) {
    connection->timer.expires_after(after);
    connection->timer.async_wait([connection, expired](const asio::error_code& error) {
      // A wait that ended just as a new deadline was set must not act on the old one.
      if (!error && connection->timer.expiry() <= asio::steady_timer::clock_type::now()) expired();
    });
  }

  dispatch::Mailbox self_;
  const std::vector<ControlRoute> routes_;
  ControlLimits limits_;
  stream_protocol::acceptor acceptor_;
  asio::steady_timer retry_;
  std::chrono::milliseconds delay_{};
  std::filesystem::path path_;
  std::optional<std::pair<dev_t, ino_t>> identity_;
  std::list<ConnectionPtr> open_;  // oldest first: reading, waiting for their reply, or writing it
};

ControlRoute ControlRoute::immediate(std::string command, ControlChannel::Handler handler) {
  return {std::move(command),
          [handler = std::move(handler)](const std::vector<std::string>& arguments,
                                         const ControlChannel::Reply& reply) { reply(handler(arguments)); }};
}

ControlRequest ControlChannel::parseRequest(std::string_view line) {
  ControlRequest request;
  for (std::size_t start = 0; start <= line.size();) {
    const auto end = std::min(line.find(' ', start), line.size());
    if (end > start) request.words.push_back(unescape(line.substr(start, end - start)));
    start = end + 1;
  }
  if (request.words.empty()) request.error = "empty command";
  return request;
}

std::string ControlChannel::formatRequest(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words)
    if (!word.empty()) line += (line.empty() ? "" : " ") + escape(word);
  return line;
}

void ControlChannel::answer(const std::vector<ControlRoute>& routes, const std::string& line, const Reply& reply) {
  auto request = parseRequest(line);
  if (!request.error.empty()) return reply("error: " + request.error);
  const auto& words = request.words;
  const auto found =
      std::find_if(routes.begin(), routes.end(), [&](const ControlRoute& route) { return route.command == words[0]; });
  if (found == routes.end()) return reply("error: the app does not answer '" + words[0] + "'");
  try {
    found->handler(std::vector<std::string>(words.begin() + 1, words.end()), reply);
  } catch (const std::exception& failure) {
    reply(std::string("error: ") + failure.what());
  }
}

ControlChannel::ControlChannel(std::filesystem::path socket, std::vector<ControlRoute> routes, ControlLimits limits)
    : thread_(std::make_unique<dispatch::Thread<Server>>("ControlChannel", socket, std::move(routes), limits)) {}

ControlChannel::~ControlChannel() = default;

std::string ControlChannel::send(const std::filesystem::path& socket, const std::vector<std::string>& words,
                                 std::chrono::milliseconds timeout) {
  asio::io_context io;
  stream_protocol::socket connection(io);
  asio::steady_timer deadline(io);
  asio::streambuf reply(maximumLine);
  const std::string line = formatRequest(words) + '\n';
  asio::error_code connectError, error;
  bool timedOut = false, answered = false;

  deadline.expires_after(timeout);
  deadline.async_wait([&](const asio::error_code& cancelled) {
    if (cancelled) return;
    timedOut = true;
    asio::error_code ignored;
    connection.close(ignored);
  });
  connection.async_connect(stream_protocol::endpoint(socket.string()), [&](const asio::error_code& connected) {
    if (connected) {
      connectError = connected;
      deadline.cancel();
      return;
    }
    asio::async_write(connection, asio::buffer(line), [&](const asio::error_code& written, std::size_t) {
      // A write the app broke off may still have left its answer ("busy") to read.
      if (written) error = written;
      asio::async_read_until(connection, reply, '\n', [&](const asio::error_code& read, std::size_t) {
        if (read && read != asio::error::eof) error = read;
        answered = true;
        deadline.cancel();
      });
    });
  });
  io.run();

  const auto device = socket.parent_path().string();
  if (timedOut) throw DeviceError("the app on the device " + device + " gave no answer within " + seconds(timeout));
  if (connectError) throw NoAppRunning("no app is running on the device " + device);
  std::istream in(&reply);
  std::string answer;
  std::getline(in, answer);
  if (answer.empty() && error)
    throw DeviceError("the app on the device " + device + " closed the connection: " + error.message());
  if (answer.empty() || !answered) throw DeviceError("the app on the device " + device + " gave no answer");
  return answer;
}

}  // namespace device
