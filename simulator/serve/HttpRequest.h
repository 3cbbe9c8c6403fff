#pragma once
// One HTTP/1.1 request as the page server reads it off a connection, and the reader that makes it:
// Boost.Beast's parser with the server's limits, fed the bytes as they come. Every framing of a
// body (a length, chunks, none) counts against one body limit, and the bytes it keeps while a line
// is incomplete are bounded too, so that a client's memory on the server is bounded whatever it
// sends.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devicetool {

struct HttpRequest {
  std::string method;                                       // as sent: "GET", "POST", ...
  std::string target;                                       // as sent: the path with its query
  std::map<std::string, std::string, std::less<>> headers;  // names in lower case; repeats joined by ", "
  std::string body;
  bool keepAlive = true;

  // The target without its query.
  std::string_view path() const;
  // The header's value, or empty.
  std::string_view header(std::string_view lowerCaseName) const;
  bool hasHeader(std::string_view lowerCaseName) const { return headers.contains(lowerCaseName); }
};

struct HttpLimits {
  std::size_t header = 16 * 1024;  // the request line and the headers
  std::size_t body = 64 * 1024;    // the body as decoded, in every framing
};

// Reads requests one after another from the bytes of one connection.
class HttpRequestReader {
 public:
  explicit HttpRequestReader(HttpLimits limits = {});
  ~HttpRequestReader();
  HttpRequestReader(const HttpRequestReader&) = delete;
  HttpRequestReader& operator=(const HttpRequestReader&) = delete;

  // A request that cannot be read: the status to answer with (400, 413, 431) and why. The
  // connection is closed after it.
  struct Refusal {
    int status;
    std::string reason;
  };

  // Takes bytes as they came. After it, request() is set once a whole request has come (the bytes
  // after it wait for the next), or refusal() once the bytes cannot be a request.
  void feed(std::string_view bytes);
  // Whether bytes of a request have come that is not whole yet.
  bool started() const;
  // True once, when the headers asked for "100 Continue" before their body is sent.
  bool takeContinue();
  std::optional<HttpRequest>& request() { return request_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }
  // Starts on the next request: the one taken from request() is done with.
  void next();

 private:
  void parse();

  struct Parser;
  HttpLimits limits_;
  std::unique_ptr<Parser> parser_;
  std::string pending_;  // bytes not taken by the parser yet
  std::optional<HttpRequest> request_;
  std::optional<Refusal> refusal_;
  bool continueDue_ = false;
  bool continued_ = false;
};

}  // namespace devicetool
