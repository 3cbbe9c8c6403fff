#pragma once
// HTTP and HTTPS downloads: one thread drives every transfer through one libcurl multi handle.
// Private to platform/imageloader.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Thread.h"
#include "platform/imageloader/DownloadOptions.h"

typedef void CURLM;

namespace imageloader {

// The URL as logs may show it: no query, fragment or credentials.
std::string redactedURL(std::string_view url);

class Downloader {
 public:
  using Options = DownloadOptions;
  // The body of a 2xx answer, or nothing for any failure: refused scheme, connection error,
  // time-out, too many redirects, a status outside 2xx, a body over the limit. Each failure is
  // logged with its reason.
  using Done = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

  explicit Downloader(Options options);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts a transfer; `done` runs on the download thread (or at once on the caller's thread
  // after shutdown) and must return quickly.
  void fetch(std::string url, const Done& done);

  // Fails what is queued or in flight and ends the thread. Safe to call more than once.
  void shutdown();

 private:
  class Transfers;  // what the download thread owns: the transfers in flight
  struct Shared;    // what both sides use

  std::shared_ptr<Shared> shared_;
  dispatch::Thread<Transfers> thread_;
};

}  // namespace imageloader
