#include "platform/device/ControlChannel.h"

#include <asio.hpp>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/device/Database.h"

namespace device {
namespace {

using asio::local::stream_protocol;

std::mutex& routesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, ControlChannel::Handler>& routes() {
  static std::map<std::string, ControlChannel::Handler> table;
  return table;
}

// Words are separated by single spaces; a word may hold anything but a space or a line break,
// which are escaped as %20, %0A and %25 for "%".
std::string escape(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (c == '%') out += "%25";
    else if (c == ' ') out += "%20";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string unescape(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size()) {
      const auto code = word.substr(i + 1, 2);
      if (code == "25") { out += '%'; i += 2; continue; }
      if (code == "20") { out += ' '; i += 2; continue; }
      if (code == "0A") { out += '\n'; i += 2; continue; }
    }
    out += word[i];
  }
  return out;
}

constexpr std::size_t maximumLine = 64 * 1024;

}  // namespace

struct ControlChannel::Server {
  asio::io_context io;
  stream_protocol::acceptor acceptor{io};
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](const asio::error_code& error, stream_protocol::socket socket) {
      if (error) return;
      serve(std::make_shared<stream_protocol::socket>(std::move(socket)));
      accept();
    });
  }

  static void serve(std::shared_ptr<stream_protocol::socket> socket) {
    auto buffer = std::make_shared<asio::streambuf>(maximumLine);
    asio::async_read_until(*socket, *buffer, '\n', [socket, buffer](const asio::error_code& error, std::size_t) {
      if (error) return;
      std::istream in(buffer.get());
      std::string line;
      std::getline(in, line);
      // Handlers may wait for the app (an intent's run); answer off the channel's thread.
      std::thread([socket, line] {
        auto reply = std::make_shared<std::string>(ControlChannel::answer(line) + "\n");
        asio::error_code ignored;
        asio::write(*socket, asio::buffer(*reply), ignored);
      }).detach();
    });
  }
};

void ControlChannel::route(const std::string& command, Handler handler) {
  std::lock_guard lock(routesMutex());
  routes()[command] = std::move(handler);
}

std::string ControlChannel::answer(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, ' ');)
    if (!word.empty()) words.push_back(unescape(word));
  if (words.empty()) return "error: empty command";
  Handler handler;
  {
    std::lock_guard lock(routesMutex());
    auto found = routes().find(words[0]);
    if (found == routes().end()) return "error: the app does not answer '" + words[0] + "'";
    handler = found->second;
  }
  try {
    return handler(std::vector<std::string>(words.begin() + 1, words.end()));
  } catch (const std::exception& failure) {
    return std::string("error: ") + failure.what();
  }
}

ControlChannel::ControlChannel(std::filesystem::path socket) : server_(std::make_unique<Server>()) {
  try {
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);
    server_->acceptor.open();
    server_->acceptor.bind(stream_protocol::endpoint(socket.string()));
    std::filesystem::permissions(socket, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    server_->acceptor.listen();
  } catch (const std::exception& error) {
    throw DeviceError("device control socket " + socket.string() + ": " + error.what());
  }
  server_->accept();
  server_->thread = std::thread([server = server_.get()] { server->io.run(); });
}

ControlChannel::~ControlChannel() {
  server_->io.stop();
  if (server_->thread.joinable()) server_->thread.join();
  std::error_code ignored;
  const auto path = server_->acceptor.local_endpoint(ignored).path();
  server_->acceptor.close(ignored);
  if (!path.empty()) std::filesystem::remove(path, ignored);
}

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
  if (error && error != asio::error::eof) throw DeviceError("the app on the device closed the connection: " + error.message());
  std::istream in(&reply);
  std::string answer;
  std::getline(in, answer);
  if (answer.empty()) throw DeviceError("the app on the device gave no answer");
  return answer;
}

}  // namespace device
