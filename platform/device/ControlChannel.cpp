/*
 * Serves one-line commands on a Unix socket and, through send, issues them from another process. A
 * line is a list of escaped words: answer looks up the first in a process-wide route table and
 * hands the rest to its handler. Server reads one line per connection, passes it to answer and
 * writes the reply on its own thread, whichever thread produced it. The route table is guarded by
 * a mutex, while the connections belong to the channel's thread.
 */
#include "platform/device/ControlChannel.h"

#include <asio.hpp>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/device/Database.h"
#include "platform/dispatch/Thread.h"

namespace device {
namespace {

using asio::local::stream_protocol;

std::mutex& routesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use, which lets other files add routes from their static initialisers before
// main. Hold routesMutex() while using the reference.
std::map<std::string, ControlChannel::AsyncHandler>& routes() {
  static std::map<std::string, ControlChannel::AsyncHandler> table;
  return table;
}

// Words are separated by single spaces; a word may hold anything but a space or a line break,
// which are escaped as %20, %0A and %25 for "%".
std::string escape(const std::string& word) {
  std::string out;
  for (char c : word) {
    // The percent sign must be escaped too, or a word that already holds "%20" would arrive as a
    // space. "a b%" becomes "a%20b%25".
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

std::string unescape(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Both characters after the percent sign must exist. A cut-off "%2" at the end, or an unknown
    // code such as "%41", falls through and is kept as it stands.
    if (word[i] == '%' && i + 2 < word.size()) {
      const auto code = word.substr(i + 1, 2);
      if (code == "25") {
        out += '%';
        i += 2;
        continue;
      }
      if (code == "20") {
        out += ' ';
        i += 2;
        continue;
      }
      if (code == "0A") {
        out += '\n';
        i += 2;
        continue;
      }
    }
    out += word[i];
  }
  return out;
}

// Caps the read buffer on both sides. A read that fills it without meeting a line break fails
// instead of growing further.
constexpr std::size_t maximumLine = 64 * 1024;

}  // namespace

// Serves the socket on the channel's thread. Each connection carries one command line; its reply
// is written when the handler gives it, from whatever thread, so a command that waits (a tap
// waiting for its intent) holds neither the thread nor other connections.
class ControlChannel::Server {
 public:
  Server(dispatch::Mailbox self, const std::filesystem::path& socket)
      : self_(std::move(self)), acceptor_(self_.context()) {
    try {
      std::error_code ignored;
      // bind fails on a path that already exists, so a leftover socket file has to go first. A
      // missing file is not an error.
      std::filesystem::remove(socket, ignored);
      acceptor_.open();
      acceptor_.bind(stream_protocol::endpoint(socket.string()));
      // Access is narrowed to the owner before listen, because nobody can connect until the socket
      // listens.
      std::filesystem::permissions(socket, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      acceptor_.listen();
    } catch (const std::exception& error) {
      throw DeviceError("device control socket " + socket.string() + ": " + error.what());
    }
    accept();
  }

  ~Server() {
    std::error_code ignored;
    // The path has to be read before the close, as a closed acceptor no longer has a local
    // endpoint.
    const auto path = acceptor_.local_endpoint(ignored).path();
    acceptor_.close(ignored);
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }

 private:
  using Connection = std::shared_ptr<stream_protocol::socket>;

  // Each accepted connection starts the next accept. An error, such as the abort when the acceptor
  // is closed, ends the chain without touching the server.
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& error, stream_protocol::socket socket) {
      if (error) return;
      serve(std::make_shared<stream_protocol::socket>(std::move(socket)));
      accept();
    });
  }

  void serve(Connection connection) {
    // open_ keeps the connection alive while a command waits: the reply callback holds only a weak
    // pointer, so without this entry the socket would close once the read handler returns.
    open_.insert(connection);
    auto buffer = std::make_shared<asio::streambuf>(maximumLine);
    asio::async_read_until(
        *connection, *buffer, '\n', [this, connection, buffer](const asio::error_code& error, std::size_t) {
          if (error) {
            open_.erase(connection);
            return;
          }
          std::istream in(buffer.get());
          std::string line;
          std::getline(in, line);
          // The reply may come from another thread, and after the channel has gone.
          ControlChannel::answer(line, [self = self_, weak = std::weak_ptr(connection), this](std::string reply) {
            // Scheduling moves the write to the channel's thread, so open_ and the sockets need no
            // lock. If the connection is gone by then, weak.lock() gives null and the reply is
            // dropped.
            self.schedule([this, weak, reply = std::move(reply)] {
              if (auto open = weak.lock()) write(open, reply + "\n");
            });
          });
        });
  }

  void write(const Connection& connection, std::string reply) {
    // asio does not copy the buffer, so the completion handler shares ownership of the text until
    // the write is over. It then drops the connection, whether or not the write succeeded.
    auto text = std::make_shared<std::string>(std::move(reply));
    asio::async_write(*connection, asio::buffer(*text),
                      [this, connection, text](const asio::error_code&, std::size_t) { open_.erase(connection); });
  }

  dispatch::Mailbox self_;
  stream_protocol::acceptor acceptor_;
  std::set<Connection> open_;  // read, waiting for their reply, or writing it
};

// Wraps a plain handler as an asynchronous one that replies before it returns. If the handler
// throws, no reply has been sent yet, and answer sends the error instead.
void ControlChannel::route(const std::string& command, Handler handler) {
  routeAsync(command, [handler = std::move(handler)](const std::vector<std::string>& arguments, Reply reply) {
    reply(handler(arguments));
  });
}

void ControlChannel::routeAsync(const std::string& command, AsyncHandler handler) {
  std::lock_guard lock(routesMutex());
  // Registering a command again replaces its earlier handler.
  routes()[command] = std::move(handler);
}

void ControlChannel::answer(const std::string& line, Reply reply) {
  std::vector<std::string> words;
  std::istringstream in(line);
  // The line is split before words are unescaped, so an escaped space stays inside its word: "open
  // a%20b" gives "open" and "a b".
  for (std::string word; std::getline(in, word, ' ');)
    if (!word.empty()) words.push_back(unescape(word));
  if (words.empty()) return reply("error: empty command");
  AsyncHandler handler;
  {
    std::lock_guard lock(routesMutex());
    auto found = routes().find(words[0]);
    if (found == routes().end()) return reply("error: the app does not answer '" + words[0] + "'");
    // The handler is copied so that it runs after the lock is released; it may then take its time
    // or add routes itself without a deadlock.
    handler = found->second;
  }
  try {
    handler(std::vector<std::string>(words.begin() + 1, words.end()), reply);
  } catch (const std::exception& failure) {
    reply(std::string("error: ") + failure.what());
  }
}

ControlChannel::ControlChannel(std::filesystem::path socket)
    : thread_(std::make_unique<dispatch::Thread<Server>>("ControlChannel", socket)) {}

ControlChannel::~ControlChannel() = default;

std::string ControlChannel::send(const std::filesystem::path& socket, const std::vector<std::string>& words) {
  asio::io_context io;
  stream_protocol::socket connection(io);
  asio::error_code error;
  connection.connect(stream_protocol::endpoint(socket.string()), error);
  if (error) throw NoAppRunning("no app is running on the device " + socket.parent_path().string());
  std::string line;
  for (const auto& word : words) line += (line.empty() ? "" : " ") + escape(word);
  line += '\n';
  asio::write(connection, asio::buffer(line), error);
  asio::streambuf reply(maximumLine);
  asio::read_until(connection, reply, '\n', error);
  // End of stream alone is no failure: whatever arrived before it is taken as the reply, and the
  // check for an empty answer below catches the case where nothing came.
  if (error && error != asio::error::eof)
    throw DeviceError("the app on the device closed the connection: " + error.message());
  std::istream in(&reply);
  std::string answer;
  std::getline(in, answer);
  if (answer.empty()) throw DeviceError("the app on the device gave no answer");
  return answer;
}

}  // namespace device
