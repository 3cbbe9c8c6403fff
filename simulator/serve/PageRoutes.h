#pragma once
// What the page server answers, request by request, apart from how the bytes travel: the checks
// every request meets, then the page's files, the state, the container's images and the page's
// actions (JSON mapped onto the same device commands as the command line's).
//
// Only this server's own page may act or read: every request must name it in its Host header
// (against DNS rebinding); a request that carries an Origin must come from it; a browser's
// request from another site (its Sec-Fetch-Site header) may only open the page itself; and
// actions are POST requests that must carry the page's Origin.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/serve/HttpRequest.h"

namespace devicetool {

class FeedHub;

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  // Shared: one state goes to many clients at once.
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  std::vector<std::pair<std::string, std::string>> headers;
  // The request opens the event stream: the server answers it with the hub's messages.
  bool stream = false;

  // A short text: a refusal's reason or an action's outcome.
  static HttpReply text(int status, const std::string& text);
};

class PageRoutes {
 public:
  struct Context {
    std::filesystem::path directory;  // the device
    int port = 0;                     // the server's
    std::shared_ptr<const FeedHub> hub;
    std::function<void(pid_t)> reap;  // told each app the page starts
  };
  explicit PageRoutes(Context context);

  // The reply to one request. Any thread; those for which blocks() holds may wait on the device
  // or the app (up to the commands' time-outs).
  HttpReply answer(const HttpRequest& request);
  static bool blocks(const HttpRequest& request);

 private:
  std::optional<HttpReply> refused(const HttpRequest& request) const;
  HttpReply act(const std::string& action, const std::string& text);

  Context context_;
  std::vector<std::string> hosts_;  // what the Host header may name
  // An app this server started that has not taken the device yet: actions wait for it.
  std::atomic<pid_t> starting_{0};
};

}  // namespace devicetool
