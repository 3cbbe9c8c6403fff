/*
 * Accepts browser connections on the loopback address, parses their requests and writes back
 * either one answer each or an endless event stream. Service owns the listener and the set of
 * connections, and its state is touched on one loop thread; each Connection moves through reading,
 * answering and writing by callbacks, with a single timer guarding whichever phase it is in.
 * Requests that may block run on the global queue and post their reply back to the loop. The hub's
 * change callback only queues a pump there, and each stream then fetches what its own cursor
 * lacks. Shutdown closes the hub, then the connections, and last waits for queued answers.
 */
#include "simulator/serve/DeviceServer.h"

#include <poll.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "simulator/serve/DeviceFeed.h"
#include "simulator/serve/HttpRequest.h"
#include "simulator/serve/PageRoutes.h"

namespace devicetool {
namespace {

using asio::ip::tcp;
using Bytes = std::shared_ptr<const std::string>;

// A status outside the table gets an empty phrase; the status line keeps its trailing space and
// stays valid HTTP/1.1.
const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The status line and headers of a reply; a stream's has no length (it ends with the connection).
std::string head(const HttpReply& reply, bool keepAlive) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  text += "Content-Type: " + reply.contentType + "\r\n";
  // The body is dereferenced here, so a reply that is not a stream must carry one, even if empty.
  if (!reply.stream) text += "Content-Length: " + std::to_string(reply.body->size()) + "\r\n";
  text +=
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer\r\n";
  for (const auto& [name, value] : reply.headers) text.append(name).append(": ").append(value).append("\r\n");
  text += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return text;
}

}  // namespace

// The answers under way on the global queue, so that stop() can wait for them.
class PendingAnswers {
 public:
  // Must be called before the job is queued: counted inside the job, a waiter could see zero while
  // that job had yet to start.
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    // Notified with the lock released, so the woken waiter need not block on it. The job's own
    // shared pointer keeps this object alive through the call, even if the waiter has already
    // returned.
    ended_.notify_all();
  }
  // Returns at once when the count is zero. The result lasts only if no further add() can come, so
  // stop() calls it after the service is gone.
  void awaitNone() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t count_ = 0;
};

class DeviceServer::Service {
 public:
  class Connection;

  Service(const dispatch::Mailbox& mailbox, const ServeOptions& options, std::shared_ptr<FeedHub> hub,
          std::function<void(pid_t)> reap)
      : mailbox_(mailbox), options_(options), hub_(std::move(hub)), acceptor_(mailbox.context()) {
    const tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(options.port));
    asio::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    // Reuse only of a port left in TIME_WAIT: two servers never share one (no SO_REUSEPORT).
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    // Each step runs only if the ones before it succeeded, so the error reported below is that of
    // the first step that failed.
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      std::string where = std::string(host) + (options.port ? ":" + std::to_string(options.port) : "");
      throw std::runtime_error("cannot listen on " + where + ": " +
                               (error == asio::error::address_in_use
                                    ? "the port is in use (choose another with --port N, or 0 for a free one)"
                                    : error.message()));
    }
    // Read back from the socket because port 0 lets the system choose; the routes and url() need
    // the number actually bound.
    port_ = acceptor_.local_endpoint().port();
    routes_ = std::make_shared<PageRoutes>(
        PageRoutes::Context{.directory = options.directory, .port = port_, .hub = hub_, .reap = std::move(reap)});
    // Many publications while the streams write are one turn of pumping.
    hub_->onChange([mailbox = mailbox_, queued = pumpQueued_, this] {
      // Publications come from another thread, so the pumping is posted to the loop. exchange()
      // returns the old value: of three publications before the pump runs, the first finds false
      // and posts, the other two find true and add nothing.
      if (!queued->exchange(true)) mailbox.post([this] { pumpStreams(); });
    });
    accept();
  }

  int port() const { return port_; }

  void close();

  // On the connections' behalf.
  const ServeOptions& options() const { return options_; }
  const std::shared_ptr<PageRoutes>& routes() const { return routes_; }
  const std::shared_ptr<PendingAnswers>& pendingShared() const { return pending_; }
  const dispatch::Mailbox& mailbox() const { return mailbox_; }
  FeedHub& hub() { return *hub_; }
  // Takes one of the stream slots. A successful call must be matched by forget() with `streamed`
  // true, which gives the slot back; Connection keeps the two paired through streaming_.
  bool takeStream() {
    if (streams_ >= options_.maximumStreams) return false;
    ++streams_;
    return true;
  }
  void forget(const std::shared_ptr<Connection>& connection, bool streamed);

 private:
  void accept();
  void pumpStreams();

  dispatch::Mailbox mailbox_;
  ServeOptions options_;
  std::shared_ptr<FeedHub> hub_;
  std::shared_ptr<PageRoutes> routes_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  // Owns the open connections. While an answer runs on the global queue its connection has no read
  // or write pending, and this set alone keeps it alive.
  std::set<std::shared_ptr<Connection>> connections_;
  std::size_t streams_ = 0;
  // Shared because the hub's callback holds its own copy of the pointer.
  std::shared_ptr<std::atomic<bool>> pumpQueued_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PendingAnswers> pending_ = std::make_shared<PendingAnswers>();
};

// One client's connection: requests one after another (kept alive between them), or a stream.
class DeviceServer::Service::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Service& service, tcp::socket socket)
      : service_(service), socket_(std::move(socket)), deadline_(socket_.get_executor()) {}

  void start() {
    asio::error_code ignored;
    // Small stream messages go out at once instead of being held back to be joined with later
    // ones.
    socket_.set_option(tcp::no_delay(true), ignored);
    awaitRequest();
  }

  // Says it is done, then takes what the client still sends (a refused request's body) for a
  // moment, so that the client reads the answer before the connection ends.
  void closeGracefully() {
    if (closed_) return;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    // The draining ends at whichever comes first: one second, 1 MiB received, or the client's own
    // close. The timer is armed once, so a client that keeps sending does not extend it.
    arm(std::chrono::milliseconds(1000));
    drain(1024 * 1024);
  }

  void close() {
    if (closed_) return;
    // Set before anything else, so that handlers ended by closing the socket find it and a second
    // close() returns at once. That also keeps forget() to one call per connection.
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    deadline_.cancel();
    service_.forget(shared_from_this(), streaming_);
  }

  // A stream's next messages, unless one is being written.
  void pump() {
    // Two writes must not overlap on one socket. A pump skipped here loses nothing: cursor_ has
    // not moved, and the write under way calls pump() again when it ends.
    if (closed_ || !streaming_ || writing_) return;
    auto frames = service_.hub().since(cursor_);
    if (frames.empty()) {
      // Asked only when since() had nothing to give, so messages still owed are written before the
      // stream is ended.
      if (service_.hub().closed()) close();
      return;
    }
    send(std::move(frames), [](Connection& self) { self.pump(); });
  }

 private:
  // Waits for the next request: idle until its first byte, then within the request deadline.
  void awaitRequest() {
    // After a kept-alive answer the reader may already hold the start of the next request, sent
    // along with the previous one; that request is then under its deadline, not the idle one.
    arm(reader_.started() ? service_.options().requestDeadline : service_.options().idleTimeout);
    read();
  }

  void arm(std::chrono::milliseconds timeout) {
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and does
    // nothing. One timer can thus serve the idle, request, write and closing limits in turn. The
    // handler holds a weak pointer, so a waiting timer does not keep the connection alive.
    deadline_.expires_after(timeout);
    deadline_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
      if (auto self = weak.lock(); self && !error) self->close();
    });
  }

  void drain(std::size_t left) {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this(), left](const asio::error_code& error, std::size_t size) {
                              if (error || self->closed_ || size >= left) return self->close();
                              self->drain(left - size);
                            });
  }

  void read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
                              if (error || self->closed_) return self->close();
                              // Noted before feeding, so that only the first bytes switch from the
                              // idle limit to the request deadline. Later bytes do not renew it:
                              // with 10 seconds allowed, a client sending one byte a second is
                              // still cut off 10 seconds after its first.
                              const bool wasStarted = self->reader_.started();
                              self->reader_.feed(std::string_view(self->buffer_.data(), size));
                              if (!wasStarted) self->arm(self->service_.options().requestDeadline);
                              self->proceed();
                            });
  }

  // Acts on what the reader has made of the bytes so far.
  void proceed() {
    if (auto& refusal = reader_.refusal()) return deliver(HttpReply::text(refusal->status, refusal->reason), false);
    if (auto& request = reader_.request()) return answer(*request);
    // The client is holding its body back until told to go on. This send is untimed because a
    // timed one would replace the request deadline and then cancel it, leaving the rest of the
    // body with no limit.
    if (reader_.takeContinue()) {
      static const Bytes goOn = std::make_shared<const std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      return send(
          {goOn}, [](Connection& self) { self.read(); }, false);
    }
    read();
  }

  void answer(const HttpRequest& request) {
    // The request is complete, so its deadline must not end the connection while the answer is
    // made; send() arms the write deadline afterwards.
    deadline_.cancel();
    const bool keepAlive = request.keepAlive;
    if (!PageRoutes::blocks(request)) return deliver(service_.routes()->answer(request), keepAlive);
    // On the global queue, so that a wait on the app holds no one else up.
    auto pending = service_.pendingShared();
    pending->add();
    // The job copies the request, since the reader's own may go with the connection. It holds the
    // connection weakly: if that has closed meanwhile, the reply is dropped. The reply is posted
    // because the socket and its flags belong to the loop thread.
    dispatch::DispatchQueue::global().async([routes = service_.routes(), request, pending, keepAlive,
                                             mailbox = service_.mailbox(), weak = weak_from_this()] {
      auto reply = routes->answer(request);
      mailbox.post([weak, reply = std::move(reply), keepAlive] {
        if (auto self = weak.lock()) self->deliver(reply, keepAlive);
      });
      pending->done();
    });
  }

  void deliver(const HttpReply& reply, bool keepAlive) {
    if (closed_) return;
    if (reply.stream) return startStream();
    send({std::make_shared<const std::string>(head(reply, keepAlive)), reply.body}, [keepAlive](Connection& self) {
      if (!keepAlive || self.reader_.refusal()) return self.closeGracefully();
      self.reader_.next();
      // The next request may already lie complete in the reader. Waiting for more bytes would then
      // stall, as the client may send none until it is answered.
      if (self.reader_.request() || self.reader_.refusal()) return self.proceed();
      self.awaitRequest();
    });
  }

  void startStream() {
    if (!service_.takeStream()) {
      const auto busy = "busy: " + std::to_string(service_.options().maximumStreams) + " streams are open";
      return deliver(HttpReply::text(503, busy), false);
    }
    // Set only once a slot is taken, so that close() gives back exactly what was counted; a
    // refused stream leaves the count alone.
    streaming_ = true;
    HttpReply reply;
    reply.contentType = "text/event-stream";
    reply.stream = true;
    auto frames = service_.hub().since(cursor_);
    // The head goes first, in the same write as the current state and kept events that a fresh
    // cursor yields. The retry field tells the browser to wait 1000 ms before reconnecting.
    frames.insert(frames.begin(), std::make_shared<const std::string>(head(reply, false) + "retry: 1000\n\n"));
    send(std::move(frames), [](Connection& self) { self.pump(); });
    // The client sends nothing more on a stream: anything it does, its leaving above all, ends it.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code&) { self->close(); });
  }

  // Writes the bytes within the write deadline, then goes on with `then`.
  void send(std::vector<Bytes> parts, std::function<void(Connection&)> then, bool timed = true) {
    writing_ = true;
    if (timed) arm(service_.options().writeDeadline);
    std::vector<asio::const_buffer> buffers;
    // These buffers only point into the strings. The handler below takes over `parts`, which keeps
    // the strings alive, and at the same addresses, until the write has ended.
    for (const auto& part : parts) buffers.push_back(asio::buffer(*part));
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), parts = std::move(parts), then = std::move(then), timed](
                          const asio::error_code& error, std::size_t) {
                        // Cleared before `then` runs, because pump() returns at once while it is
                        // set and the stream would stop after one message.
                        self->writing_ = false;
                        if (error || self->closed_) return self->close();
                        // Without this the write deadline would go on running and end a stream
                        // that merely has nothing new to send.
                        if (timed) self->deadline_.cancel();
                        then(*self);
                      });
  }

  Service& service_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  HttpRequestReader reader_;
  std::array<char, 16384> buffer_{};
  bool closed_ = false, writing_ = false, streaming_ = false;
  FeedHub::Cursor cursor_;
};

void DeviceServer::Service::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    // Over the limit, the socket is destroyed as the handler returns, which closes it without an
    // answer.
    if (!error && connections_.size() < options_.maximumConnections) {
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      connections_.insert(connection);
      connection->start();
    }
    accept();
  });
}

void DeviceServer::Service::close() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  // Walks a copy, because close() calls forget(), which erases from the set and would invalidate
  // the loop's iterator.
  for (const auto& connection : std::vector(connections_.begin(), connections_.end())) connection->close();
}

void DeviceServer::Service::forget(const std::shared_ptr<Connection>& connection, bool streamed) {
  // erase() returns 0 for a connection no longer in the set, so a slot cannot be given back twice.
  if (connections_.erase(connection) && streamed) --streams_;
}

void DeviceServer::Service::pumpStreams() {
  // Cleared before the pumping: a publication arriving during the loop then queues another turn.
  // Cleared afterwards, it could be missed by streams already passed, with no turn queued for it.
  pumpQueued_->store(false);
  for (const auto& connection : std::vector(connections_.begin(), connections_.end())) connection->pump();
}

DeviceServer::DeviceServer(ServeOptions options) : options_(std::move(options)), hub_(std::make_shared<FeedHub>()) {
  service_ = std::make_unique<dispatch::Thread<Service>>("Serve", options_, hub_, [this](pid_t pid) {
    if (feed_) feed_->reap(pid);
  });
  // The port, read on the thread that owns it.
  std::promise<int> bound;
  // Capturing `bound` by reference works because get() below blocks until the value is set,
  // keeping it in scope.
  service_->invoke([&bound](Service& service) { bound.set_value(service.port()); });
  port_ = bound.get_future().get();
  // Started last. A stream opened before the first look at the device gets the hub's initial
  // state, "{}", and the real one once it is published.
  feed_ = std::make_unique<DeviceFeed>(options_.directory, hub_);
}

DeviceServer::~DeviceServer() {
  stop();
  // Only after stop() has waited for the answers: the routes they use hold the reap callback,
  // which reaches into feed_.
  feed_.reset();
}

std::string DeviceServer::url() const { return "http://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

void DeviceServer::stop() {
  if (!service_) return;
  hub_->close();
  // The answers under way hold the routes, not the service; they end within the commands'
  // time-outs, and what they answer then is dropped.
  std::shared_ptr<PendingAnswers> pending;
  // Takes its own share of the counter, as the service that holds it is destroyed before the wait
  // below.
  service_->invoke([&pending](Service& service) {
    pending = service.pendingShared();
    service.close();
  });
  service_->finish();
  service_.reset();
  if (pending) pending->awaitNone();
}

void DeviceServer::serveUntil(int stopFd) {
  pollfd stop{stopFd, POLLIN, 0};
  // Waits without a time limit. A signal that interrupts the call starts it again; any other
  // failure leaves the loop and stops the server just as a readable descriptor does.
  while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
  }
  this->stop();
}

}  // namespace devicetool
