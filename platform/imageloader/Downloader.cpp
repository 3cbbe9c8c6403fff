#include "platform/imageloader/Downloader.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "platform/imageloader/CurlLibrary.h"
#include "platform/os/Logger.h"

namespace imageloader {

std::string redactedURL(std::string_view url) {
  // Query, fragment and credentials may carry tokens: only scheme, host and path are shown.
  url = url.substr(0, url.find_first_of("?#"));
  std::string shown(url);
  const auto scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const auto hostStart = scheme + 3;
    const auto at = shown.find('@', hostStart);
    if (at != std::string::npos && at < shown.find('/', hostStart)) shown.erase(hostStart, at + 1 - hostStart);
  }
  return shown;
}

// Named rather than anonymous: Downloader::Transfers holds these.
namespace transfer {

constexpr os::Logger downloadLog("imageloader");

struct Transfer {
  const CurlLibrary* curl = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  CURL* easy = nullptr;
  std::string url;
  std::vector<std::uint8_t> body;
  std::size_t limit = 0;
  bool overLimit = false;
  char error[CURL_ERROR_SIZE] = {};
  Downloader::Done done;
};

// NOLINTNEXTLINE(readability-non-const-parameter): the type curl calls CURLOPT_WRITEFUNCTION with
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.empty()) {
    curl_off_t length = -1;
    if (transfer->curl->easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && static_cast<std::size_t>(length) <= transfer->limit)
      transfer->body.reserve(static_cast<std::size_t>(length));
  }
  // Returning short aborts the transfer: covers bodies sent without a Content-Length.
  if (bytes > transfer->limit - transfer->body.size()) {
    transfer->overLimit = true;
    return 0;
  }
  // As bytes of the body's own type, so that the insert is one memmove rather than a loop
  // converting char by char.
  const auto* bytesIn = reinterpret_cast<const std::uint8_t*>(data);
  transfer->body.insert(transfer->body.end(), bytesIn, bytesIn + bytes);
  return bytes;
}

CURL* makeEasy(const std::string& url, const Downloader::Options& options, Transfer* transfer) {
  const CurlLibrary& curl = *transfer->curl;
  CURL* easy = curl.easy_init();
  if (!easy) return nullptr;
  // Through "...", libcurl reads each value as a long, a curl_off_t or a pointer: nothing else may go in.
  auto set = [&](CURLoption option, auto value) {
    using Value = decltype(value);
    static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> || std::is_pointer_v<Value>);
    curl.easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, options.maxRedirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  // Refuses an announced Content-Length over the limit before the body comes.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
  // Ends 4xx and 5xx answers without reading their bodies.
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  // No CURLOPT_PIPEWAIT: it makes a transfer wait on a connection to its host that is still
  // busy, so one stalled image would hold every other image from that host until time-out.
  set(CURLOPT_BUFFERSIZE, 256L * 1024);
  set(CURLOPT_USERAGENT, "Liftwright/1.0");
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, transfer);
  set(CURLOPT_PRIVATE, transfer);
  set(CURLOPT_ERRORBUFFER, transfer->error);
  return easy;
}

// " after 1.2 s": how long a transfer took until it failed.
std::string took(const Transfer& transfer) {
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - transfer.started;
  char text[48];
  std::snprintf(text, sizeof text, " after %.1f s", spent.count());
  return text;
}

// Why a transfer yielded nothing, in a few words.
std::string failure(const Transfer& transfer, CURLcode result, long status) {
  if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED) return "the body is over the size limit";
  if (result == CURLE_OK || result == CURLE_HTTP_RETURNED_ERROR) return "HTTP status " + std::to_string(status);
  return transfer.error[0] ? std::string(transfer.error) : std::string(transfer.curl->easy_strerror(result));
}

}  // namespace transfer

using transfer::Transfer;

// Lives on the download thread. Each turn performs the transfers, finishes those that are done and
// waits on their sockets; a turn is queued again while transfers are in flight, behind the
// requests that came meanwhile (fetch wakes the wait).
struct Downloader::Shared {
  explicit Shared(const Options& chosen) : options(chosen), curl(curlLibrary()) {
    if (!curl) return;
    multi = curl->multi_init();
    if (!multi) return;
    // As a phone's URL session: a few connections per host, more transfers wait their turn.
    curl->multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    curl->multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 16L);
  }
  ~Shared() {
    if (multi) curl->multi_cleanup(multi);
  }
  void wake() const {
    if (multi) curl->multi_wakeup(multi);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const Options options;
  const CurlLibrary* const curl;
  CURLM* multi = nullptr;
  std::atomic<bool> stopping{false};
};

class Downloader::Transfers {
 public:
  Transfers(dispatch::Mailbox self, std::shared_ptr<const Shared> shared)
      : self_(std::move(self)),
        shared_(std::move(shared)),
        curl_(shared_->curl),
        multi_(shared_->multi),
        options_(shared_->options),
        stopping_(shared_->stopping) {}

  // Fails what is still in flight.
  ~Transfers() {
    while (!active_.empty()) finish(active_.begin()->first, std::nullopt);
  }

  void add(const std::string& url, const Done& done) {
    if (stopping_.load()) {
      done(std::nullopt);
      return;
    }
    if (!multi_) {
      transfer::downloadLog.warning(redactedURL(url) + ": not loaded: downloads are unavailable");
      done(std::nullopt);
      return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->curl = curl_;
    transfer->url = url;
    transfer->limit = options_.maxBodyBytes;
    transfer->done = done;
    transfer->easy = makeEasy(url, options_, transfer.get());
    if (!transfer->easy || curl_->multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
      if (transfer->easy) curl_->easy_cleanup(transfer->easy);
      transfer::downloadLog.warning(redactedURL(url) + ": not loaded: the download could not start");
      transfer->done(std::nullopt);
      return;
    }
    active_.emplace(transfer->easy, std::move(transfer));
    if (!turnQueued_) queueTurn();
  }

 private:
  void queueTurn() {
    turnQueued_ = self_.schedule([this] { turn(); });
  }

  void turn() {
    turnQueued_ = false;
    if (stopping_.load()) return;
    int running = 0;
    curl_->multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_->multi_info_read(multi_, &queued))
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    if (active_.empty()) return;
    // Wakes for socket activity, curl's own timers (time-outs), or a new request.
    curl_->multi_poll(multi_, nullptr, 0, 1000, nullptr);
    queueTurn();
  }

  // `result` is none when the transfer is cut short by shutdown.
  void finish(CURL* easy, std::optional<CURLcode> result) {
    auto found = active_.find(easy);
    auto transfer = std::move(found->second);
    active_.erase(found);
    long status = 0;
    curl_->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_->multi_remove_handle(multi_, easy);
    curl_->easy_cleanup(easy);
    if (result == CURLE_OK && status >= 200 && status < 300) {
      transfer->done(std::move(transfer->body));
      return;
    }
    if (result)
      transfer::downloadLog.warning(redactedURL(transfer->url) + ": not loaded: " +
                                    transfer::failure(*transfer, *result, status) + transfer::took(*transfer));
    transfer->done(std::nullopt);
  }

  dispatch::Mailbox self_;
  std::shared_ptr<const Shared> shared_;
  const CurlLibrary* curl_;
  CURLM* multi_;
  const Options& options_;
  const std::atomic<bool>& stopping_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  bool turnQueued_ = false;
};

Downloader::Downloader(Options options)
    : shared_(std::make_shared<Shared>(options)), thread_("Downloader", std::shared_ptr<const Shared>(shared_)) {}

Downloader::~Downloader() { shutdown(); }

void Downloader::fetch(std::string url, const Done& done) {
  if (!shared_->stopping.load() && thread_.invoke(&Transfers::add, std::move(url), done)) {
    shared_->wake();
    return;
  }
  done(std::nullopt);
}

void Downloader::shutdown() {
  shared_->stopping.store(true);
  shared_->wake();
  // Requests already queued are failed on the thread, then what is in flight.
  thread_.finish();
}

}  // namespace imageloader
