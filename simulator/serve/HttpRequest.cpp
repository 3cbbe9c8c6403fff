/*
 * Feeds a connection's bytes to Boost.Beast's request parser and turns a finished message into a
 * plain HttpRequest. feed() appends to pending_, and parse() moves bytes from there into the
 * parser until a request is whole, a refusal is set or more bytes are needed. next() puts in a new
 * parser and parses what pending_ still holds, so requests sent back to back come out one at a
 * time. A refusal is final: next() does not clear it, and feed() then ignores its bytes.
 */
#include "simulator/serve/HttpRequest.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>

namespace devicetool {

namespace http = boost::beast::http;

struct HttpRequestReader::Parser {
  http::request_parser<http::string_body> parser;
};

std::string_view HttpRequest::path() const {
  // Without a '?' find gives npos and substr keeps the whole target; "/a?b=1" gives "/a". The view
  // points into target and must not outlive it.
  const std::string_view whole = target;
  return whole.substr(0, whole.find('?'));
}

std::string_view HttpRequest::header(std::string_view lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string_view() : std::string_view(found->second);
}

HttpRequestReader::HttpRequestReader(HttpLimits limits) : limits_(limits) { next(); }

HttpRequestReader::~HttpRequestReader() = default;

void HttpRequestReader::next() {
  request_.reset();
  continueDue_ = continued_ = false;
  // A Beast parser reads one message, so the next request needs a new one, with its limits set
  // before parse() gives it bytes.
  parser_ = std::make_unique<Parser>();
  parser_->parser.header_limit(static_cast<std::uint32_t>(limits_.header));
  parser_->parser.body_limit(limits_.body);
  parser_->parser.eager(true);
  parse();
}

bool HttpRequestReader::started() const { return !pending_.empty() || parser_->parser.got_some(); }

bool HttpRequestReader::takeContinue() {
  if (!continueDue_) return false;
  continueDue_ = false;
  return true;
}

void HttpRequestReader::feed(std::string_view bytes) {
  if (refusal_) return;
  pending_.append(bytes);
  parse();
}

void HttpRequestReader::parse() {
  auto& parser = parser_->parser;
  while (!request_ && !refusal_ && !pending_.empty()) {
    boost::beast::error_code error;
    const auto taken = parser.put(boost::asio::buffer(pending_.data(), pending_.size()), error);
    // Taken bytes are dropped before the error is looked at, since need_more can come with part of
    // the input consumed.
    pending_.erase(0, taken);
    if (error == http::error::need_more) break;
    if (error == http::error::header_limit) {
      refusal_ = Refusal{431, "the request's line and headers are too large"};
    } else if (error == http::error::body_limit) {
      refusal_ = Refusal{413, "the body is too large (at most " + std::to_string(limits_.body / 1024) + " KiB)"};
    } else if (error) {
      refusal_ = Refusal{400, "not an HTTP/1.1 request: " + error.message()};
    } else if (parser.is_done()) {
      auto message = parser.release();
      HttpRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      request.keepAlive = message.keep_alive();
      for (const auto& field : message) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string_view value(field.value().data(), field.value().size());
        auto [at, fresh] = request.headers.try_emplace(std::move(name), value);
        // "Accept: b" after "accept: a" finds the key present, and the value becomes "a, b".
        if (!fresh) at->second.append(", ").append(value);
      }
      request.body = std::move(message.body());
      request_ = std::move(request);
    } else if (taken == 0) {
      break;
    }
  }
  if (request_ || refusal_) return;
  if (parser.is_header_done() && !continued_) {
    // Set on the first pass with whole headers, so that later pieces of the body do not make a
    // second "100 Continue" due. A request that came whole has returned above and gets none.
    continued_ = true;
    const auto expect = parser.get()[http::field::expect];
    continueDue_ = expect.size() == 12 && std::equal(expect.begin(), expect.end(), "100-continue",
                                                     [](char a, char b) { return std::tolower(a) == b; });
  }
  // What the parser has not taken is an incomplete line (a header, a chunk's size); the header
  // limit bounds the first, this the second.
  if (pending_.size() > limits_.header) refusal_ = Refusal{431, "a line of the request is too long"};
}

}  // namespace devicetool
