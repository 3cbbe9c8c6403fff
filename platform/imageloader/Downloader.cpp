#include "platform/imageloader/Downloader.h"

#include <curl/curl.h>

#include <memory>
#include <unordered_map>

namespace imageloader {
namespace {

struct Transfer {
  CURL* easy = nullptr;
  std::vector<std::uint8_t> body;
  std::size_t limit = 0;
  Downloader::Done done;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::size_t>(length) <= transfer->limit)
      transfer->body.reserve(static_cast<std::size_t>(length));
  }
  // Returning short aborts the transfer: covers bodies sent without a Content-Length.
  if (bytes > transfer->limit - transfer->body.size()) return 0;
  transfer->body.insert(transfer->body.end(), data, data + bytes);
  return bytes;
}

CURL* makeEasy(const std::string& url, const Downloader::Options& options, Transfer* transfer) {
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  // Refuses an announced Content-Length over the limit before the body comes.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
  // Ends 4xx and 5xx answers without reading their bodies.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Liftwright/1.0");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
  return easy;
}

}  // namespace

Downloader::Downloader(Options options) : options_(options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  // As a phone's URL session: a few connections per host, more transfers wait their turn.
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 16L);
  thread_ = std::thread([this] { run(); });
}

Downloader::~Downloader() {
  shutdown();
  curl_multi_cleanup(multi_);
}

void Downloader::fetch(std::string url, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back({std::move(url), std::move(done)});
      curl_multi_wakeup(multi_);
      return;
    }
  }
  done(std::nullopt);
}

void Downloader::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void Downloader::run() {
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  auto finish = [&](CURL* easy, bool succeeded) {
    auto found = active.find(easy);
    auto transfer = std::move(found->second);
    active.erase(found);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    if (succeeded && status >= 200 && status < 300)
      transfer->done(std::move(transfer->body));
    else
      transfer->done(std::nullopt);
  };

  for (;;) {
    std::vector<Request> requests;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      requests.swap(incoming_);
    }
    for (auto& request : requests) {
      auto transfer = std::make_unique<Transfer>();
      transfer->limit = options_.maxBodyBytes;
      transfer->done = std::move(request.done);
      transfer->easy = makeEasy(request.url, options_, transfer.get());
      if (!transfer->easy || curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
        if (transfer->easy) curl_easy_cleanup(transfer->easy);
        transfer->done(std::nullopt);
        continue;
      }
      active.emplace(transfer->easy, std::move(transfer));
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued))
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result == CURLE_OK);
    // Wakes for socket activity, curl's own timers (time-outs), or a new request.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  while (!active.empty()) finish(active.begin()->first, false);
  std::vector<Request> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(incoming_);
  }
  for (auto& request : left) request.done(std::nullopt);
}

}  // namespace imageloader
