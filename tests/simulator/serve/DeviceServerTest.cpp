// `liftwright-device serve` as a browser and as hostile clients meet it: the page and its stream,
// the checks on every request, the container's images, many and broken streams, and a device that
// is damaged, erased or has no app.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "tests/support/BuildPaths.h"
#include "tests/support/ProcessExit.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int runTool(const std::vector<std::string>& arguments) {
  testsupport::Subprocess run(testsupport::build::deviceTool, arguments);
  const int status = run.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw loopback connection: a stream read as it comes, or left unread, or dropped midway.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& text) const { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Sends `text` over and over until `bound` bytes have gone or the server stops taking them;
  // returns how many it took.
  std::size_t flood(const std::string& text, std::size_t bound) const {
    const timeval stuck{10, 0};  // a server that neither reads nor closes fails the test, never hangs it
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &stuck, sizeof stuck);
    std::size_t sent = 0;
    while (sent < bound) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  // Reads until the server ends the connection, at most `bound`; true if it did.
  bool readToEnd(std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto got = readSome(deadline);
      if (got != Read::data) return got == Read::ended;
    }
  }
  int fd() const { return fd_; }
  // Reads until `text` has come (after the first `from` bytes), at most `bound`; true if it came.
  bool readUntil(const std::string& text, std::chrono::milliseconds bound = 10s, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (received_.find(text, from) == std::string::npos)
      if (readSome(deadline) != Read::data) return received_.find(text, from) != std::string::npos;
    return true;
  }
  const std::string& received() const { return received_; }

 private:
  enum class Read { data, ended, timedOut };
  // Appends what comes next, waiting at most until `deadline`.
  Read readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return Read::timedOut;
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return Read::ended;
    received_.append(buffer, static_cast<std::size_t>(n));
    return Read::data;
  }

  int fd_;
  bool connected_ = false;
  std::string received_;
};

class DeviceServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(runTool({"create", device_.string()}), 0); }

  // Starts the server on a free port; true once it has said where it listens.
  void serve() {
    server_ = std::make_unique<testsupport::Subprocess>(
        testsupport::build::deviceTool, std::vector<std::string>{"--device", device_.string(), "serve", "--port", "0"});
    ASSERT_TRUE(server_->waitForOutput("/\n", 15s)) << server_->err();
    const auto& out = server_->out();
    ASSERT_TRUE(out.starts_with("http://127.0.0.1:")) << out;
    port_ = std::stoi(out.substr(17));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    if (!server_) return;
    ::kill(server_->pid(), SIGTERM);
    EXPECT_TRUE(testsupport::exitsWithin(server_->pid(), 10s)) << "the server does not stop on SIGTERM";
    EXPECT_EQ(server_->wait(), 0) << server_->err();
  }

  httplib::Client client() const {
    httplib::Client http("127.0.0.1", port_);
    http.set_read_timeout(20, 0);
    return http;
  }

  httplib::Result post(const std::string& path, const std::string& body, const std::string& origin) {
    httplib::Headers headers;
    if (!origin.empty()) headers.emplace("Origin", origin);
    return client().Post(path, headers, body, "application/json");
  }

  // The device as the tool reads it, at once (the page's state follows the device a moment later).
  json deviceStatus() {
    testsupport::Subprocess run(testsupport::build::deviceTool, {"--device", device_.string(), "status", "--json"});
    run.wait();
    return json::parse(run.out());
  }

  json state() {
    auto result = client().Get("/api/state");
    EXPECT_TRUE(result);
    return result ? json::parse(result->body) : json();
  }

  fs::path container() const { return device_ / "AppGroup" / "group.trainova.ai"; }

  std::string streamRequest() const {
    return "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }

  testsupport::TemporaryDirectory directory_;
  fs::path device_ = directory_.path() / "device";
  std::unique_ptr<testsupport::Subprocess> server_;
  int port_ = 0;
  std::string origin_;
};

TEST_F(DeviceServerTest, APortInUseIsRefusedWithExitStatusOne) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const auto port = std::to_string(ntohs(address.sin_port));

  testsupport::Subprocess run(testsupport::build::deviceTool, {"--device", device_.string(), "serve", "--port", port});
  const int status = run.wait();
  ::close(taken);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(run.err(), HasSubstr("cannot listen on 127.0.0.1:" + port + ": the port is in use"));
  EXPECT_EQ(run.out(), "");

  EXPECT_EQ(runTool({"--device", (directory_.path() / "none").string(), "serve", "--port", "0"}), 1);
  EXPECT_EQ(runTool({"--device", device_.string(), "serve", "--port", "70000"}), 2);
}

TEST_F(DeviceServerTest, ServesThePageAndTheStateWithTheirGuards) {
  serve();
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<script src=\"/app.js\""));
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  for (const char* file : {"/app.js", "/style.css"}) {
    auto result = client().Get(file);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << file;
  }
  const auto now = state();
  EXPECT_EQ(now["device"], device_.string());
  EXPECT_EQ(now["error"], nullptr);
  EXPECT_EQ(now["status"]["app"]["running"], false);
  EXPECT_EQ(now["lastApp"], nullptr);
  EXPECT_THAT(now["renderError"].get<std::string>(), HasSubstr("no Live Activity is running"));
}

TEST_F(DeviceServerTest, EveryRequestMustNameThisServerAndActionsMustComeFromItsPage) {
  serve();
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string setting = R"({"liveActivities": false})";
  struct Case {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a rebound name", "GET", "/api/state", {{"Host", "attacker.example:" + std::to_string(port_)}}, "", 403},
      {"no Host", "GET", "/api/state", {{"Host", ""}}, "", 403},
      {"another port", "GET", "/api/state", {{"Host", "127.0.0.1:1"}}, "", 403},
      {"a foreign page reading", "GET", "/api/state", {{"Origin", "http://attacker.example"}}, "", 403},
      {"a foreign page's stream", "GET", "/api/stream", {{"Origin", "null"}}, "", 403},
      {"a POST without Origin", "POST", "/api/settings", {}, setting, 403},
      {"a foreign page's POST", "POST", "/api/settings", {{"Origin", "http://attacker.example"}}, setting, 403},
      {"a look-alike origin", "POST", "/api/settings", {{"Origin", origin_ + ".attacker.example"}}, setting, 403},
      {"an https origin", "POST", "/api/settings", {{"Origin", "https://" + host}}, setting, 403},
      {"an action by GET", "GET", "/api/settings", {}, "", 404},
      {"an unknown action", "POST", "/api/reboot", {{"Origin", origin_}}, "{}", 404},
      {"a body that is no JSON", "POST", "/api/settings", {{"Origin", origin_}}, "{liveActivities", 400},
      {"a body that is no object", "POST", "/api/settings", {{"Origin", origin_}}, "[1]", 400},
      {"an unknown setting", "POST", "/api/settings", {{"Origin", origin_}}, R"({"volume": 3})", 400},
      {"two settings",
       "POST",
       "/api/settings",
       {{"Origin", origin_}},
       R"({"locale": "de_DE", "timeZone": "UTC"})",
       400},
      {"a wrong type", "POST", "/api/settings", {{"Origin", origin_}}, R"({"liveActivities": "no"})", 400},
      {"a bad locale", "POST", "/api/settings", {{"Origin", origin_}}, R"({"locale": "x\n"})", 400},
      {"an unknown zone", "POST", "/api/settings", {{"Origin", origin_}}, R"({"timeZone": "Mars/Olympus"})", 400},
      {"an unknown action name", "POST", "/api/tap", {{"Origin", origin_}}, R"({"action": "selfDestruct"})", 400},
      {"a negative advance", "POST", "/api/clock/advance", {{"Origin", origin_}}, R"({"seconds": -5})", 400},
      {"an advance that is no number",
       "POST",
       "/api/clock/advance",
       {{"Origin", origin_}},
       R"({"seconds": "90"})",
       400},
      {"a body too large", "POST", "/api/settings", {{"Origin", origin_}}, std::string(70000, ' '), 413},
      {"a tap with no app", "POST", "/api/tap", {{"Origin", origin_}}, R"({"action": "logSet"})", 409},
      {"stopping no app", "POST", "/api/app/stop", {{"Origin", origin_}}, "{}", 409},
      {"starting an app that never ran", "POST", "/api/app/start", {{"Origin", origin_}}, "{}", 409},
  };
  for (const auto& test : cases) {
    auto http = client();
    auto result = test.method == "GET" ? http.Get(test.path, test.headers)
                                       : http.Post(test.path, test.headers, test.body, "application/json");
    ASSERT_TRUE(result) << test.name;
    EXPECT_EQ(result->status, test.status) << test.name << ": " << result->body;
    EXPECT_FALSE(result->body.empty()) << test.name << ": a refusal says why";
  }
  EXPECT_EQ(deviceStatus()["settings"]["liveActivities"], true) << "no refused request changed the device";

  for (const auto& origin : {origin_, "http://localhost:" + std::to_string(port_)}) {
    auto result = post("/api/settings", setting, origin);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
  }
  EXPECT_EQ(deviceStatus()["settings"]["liveActivities"], false);
}

// The command line and the page reach the device through the same commands: a bad input gets the
// same refusal from both, in the same words (exit status 2 there, 400 here), and changes nothing.
TEST_F(DeviceServerTest, TheCommandLineAndThePageRefuseBadInputAlike) {
  serve();
  struct Case {
    std::vector<std::string> arguments;  // of the tool, after --device
    std::string path, body;              // of the page's POST
    std::string message;
  };
  const std::string kind201(201, 'k');
  const std::vector<Case> cases = {
      {{"set", "locale", "x y"}, "/api/settings", R"({"locale": "x y"})", "not a locale: 'x y'"},
      {{"set", "locale", ""}, "/api/settings", R"({"locale": ""})", "not a locale: ''"},
      {{"set", "time-zone", "Mars/Olympus"},
       "/api/settings",
       R"({"timeZone": "Mars/Olympus"})",
       "not a known time zone: 'Mars/Olympus'"},
      {{"set", "widgets", "Workout", ""},
       "/api/settings",
       R"({"widgets": ["Workout", ""]})",
       "not a widget kind: UTF-8 text of 1 to 200 bytes"},
      {{"set", "widgets", kind201},
       "/api/settings",
       R"({"widgets": [")" + kind201 + R"("]})",
       "not a widget kind: UTF-8 text of 1 to 200 bytes"},
      {{"clock", "advance", "0"},
       "/api/clock/advance",
       R"({"seconds": 0})",
       "the advance must be a number of seconds within 0.001 ... 3.2e+08, not 0"},
      {{"clock", "advance", "4e8"},
       "/api/clock/advance",
       R"({"seconds": 4e8})",
       "the advance must be a number of seconds within 0.001 ... 3.2e+08, not 4e+08"},
      {{"tap", "selfDestruct"},
       "/api/tap",
       R"({"action": "selfDestruct"})",
       "not a Live Activity action: 'selfDestruct'; one of: increaseReps, decreaseReps, increaseWeight, "
       "decreaseWeight, "
       "logSet, loadHistory"},
      {{"open", ""}, "/api/open", R"({"url": ""})", "not a URL: ''"},
  };
  const auto before = deviceStatus();
  for (const auto& [arguments, path, body, message] : cases) {
    std::vector<std::string> command = {"--device", device_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testsupport::Subprocess run(testsupport::build::deviceTool, command);
    const int status = run.wait();
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << path << " " << body;
    EXPECT_EQ(run.err(), "liftwright-device: " + message + "\n") << path << " " << body;
    auto result = post(path, body, origin_);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 400) << path << " " << body;
    EXPECT_EQ(result->body, message + "\n") << path << " " << body;
  }
  auto after = deviceStatus();
  EXPECT_EQ(after["settings"], before["settings"]);
  EXPECT_EQ(after["widgets"], before["widgets"]);
  testsupport::Subprocess clock(testsupport::build::deviceTool, {"--device", device_.string(), "clock"});
  clock.wait();
  EXPECT_THAT(clock.out(), HasSubstr("(real time + 0.0 s)"));
}

TEST_F(DeviceServerTest, ServesOnlyTheContainersPngFilesByName) {
  serve();
  fs::create_directories(container());
  std::ofstream(container() / "thumb_0.png") << "\x89PNG\r\n\x1a\n" << std::string(100, 'x');
  std::ofstream(container() / "fake.png") << "<script>alert(1)</script>";
  std::ofstream(directory_.path() / "outside.png") << "\x89PNG\r\n\x1a\nsecret";
  fs::create_symlink(directory_.path() / "outside.png", container() / "link.png");
  fs::create_directories(container() / "folder.png");

  auto image = client().Get("/images/thumb_0.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(image->body.size(), 108u);

  const std::vector<std::pair<std::string, int>> refused = {
      {"/images/link.png", 404},    // a link out of the container
      {"/images/folder.png", 404},  // not a file
      {"/images/missing.png", 404},
      {"/images/fake.png", 415},               // not a PNG
      {"/images/..%2F..%2Foutside.png", 404},  // traversal, encoded
      {"/images/../../outside.png", 404},
      {"/images/.hidden.png", 400},
      {"/images/device.sqlite", 400},
      {"/images/%00.png", 400},
      {"/device.sqlite", 404},
  };
  for (const auto& [path, status] : refused) {
    auto result = client().Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, status) << path << ": " << result->body;
    EXPECT_THAT(result->body, ::testing::Not(HasSubstr("secret"))) << path;
  }
}

TEST_F(DeviceServerTest, AHundredStreamsAllHearAChangeAndStreamsPastTheBoundHearBusy) {
  serve();
  std::vector<std::unique_ptr<Connection>> streams;
  for (int i = 0; i < 128; ++i) {
    streams.push_back(std::make_unique<Connection>(port_));
    ASSERT_TRUE(streams.back()->connected());
    streams.back()->send(streamRequest());
    ASSERT_TRUE(streams.back()->readUntil("event: events\n")) << "stream " << i << ": " << streams.back()->received();
  }
  Connection extra(port_);
  extra.send(streamRequest());
  ASSERT_TRUE(extra.readUntil("busy"));
  EXPECT_THAT(extra.received(), HasSubstr("503"));

  // Beside them, the page still answers, and a change reaches every stream.
  auto result = post("/api/settings", R"({"notifications": "deny"})", origin_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  for (std::size_t i = 0; i < streams.size(); ++i)
    EXPECT_TRUE(streams[i]->readUntil("\"value\":\"deny\"")) << "stream " << i;

  // Streams dropped midway (one never read, the others mid-message) free their places once the
  // server next writes to them: here, with the next change.
  streams.clear();
  Connection unread(port_);
  unread.send(streamRequest());
  result = post("/api/settings", R"({"notifications": "allow"})", origin_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::unique_ptr<Connection> again;
  do {
    again = std::make_unique<Connection>(port_);
    again->send(streamRequest());
    ASSERT_TRUE(again->readUntil("\r\n\r\n"));
  } while (again->received().starts_with("HTTP/1.1 503") && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(again->readUntil("\"notifications\":\"allow\"")) << again->received();
}

// What a client sends is bounded however it frames it: a line that never ends, a body over the
// limit in chunks, a chunk-size line that never ends. The server answers why and ends the
// connection, long before it has taken what the client would send.
TEST_F(DeviceServerTest, RequestsThatNeverEndOrOverflowAreRefusedWithinTheirBounds) {
  serve();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string post = "POST /api/settings HTTP/1.1\r\n" + host + "Origin: " + origin_ + "\r\n";
  const std::string chunk = "1000\r\n" + std::string(4096, ' ') + "\r\n";
  struct Case {
    const char* name;
    std::string start, repeated;  // sent once, then over and over
    std::size_t bound;            // of what is sent in all
    std::string status;
  };
  const std::vector<Case> cases = {
      {"a request line with no end", "GET /", std::string(4096, 'a'), 8u << 20, "431"},
      {"a header line with no end", "GET / HTTP/1.1\r\n" + host + "X-Long: ", std::string(4096, 'a'), 8u << 20, "431"},
      {"a chunked body over the limit", post + "Transfer-Encoding: chunked\r\n\r\n", chunk, 100u << 10, "413"},
      {"300 MB in chunks", post + "Transfer-Encoding: chunked\r\n\r\n", chunk, 300u << 20, "413"},
      {"a chunk size with no end", post + "Transfer-Encoding: chunked\r\n\r\n1;", std::string(4096, 'x'), 8u << 20,
       "431"},
      {"a length over the limit", post + "Content-Length: 300000000\r\n\r\n", std::string(4096, ' '), 300u << 20,
       "413"},
  };
  for (const auto& test : cases) {
    Connection client(port_);
    client.send(test.start);
    const auto taken = client.flood(test.repeated, test.bound);
    EXPECT_LT(taken, 16u << 20) << test.name << ": the server took it all";
    EXPECT_TRUE(client.readToEnd()) << test.name << ": the connection stays open";
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 " + test.status)) << test.name << ": " << client.received();
  }
  EXPECT_EQ(deviceStatus()["settings"]["liveActivities"], true);
}

// A refused request's body is its body, never the next request: here it holds a request that
// would have answered 200, and the request after it answers 404.
TEST_F(DeviceServerTest, ARefusedRequestsBodyIsNeverReadAsARequest) {
  serve();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string smuggled = "GET /api/state HTTP/1.1\r\n" + host + "\r\n";
  Connection client(port_);
  client.send("POST /api/settings HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(smuggled.size()) +
              "\r\n\r\n" + smuggled + "GET /missing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  ASSERT_TRUE(client.readToEnd()) << client.received();
  const auto& received = client.received();
  ASSERT_TRUE(received.starts_with("HTTP/1.1 403")) << received;
  const auto second = received.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_EQ(received.substr(second, 12), "HTTP/1.1 404") << received;
  EXPECT_EQ(received.find("HTTP/1.1 ", second + 1), std::string::npos) << received;
}

// Clients that send a little at a time hold no one else up, and each is ended at its request's
// deadline even while it goes on sending.
TEST_F(DeviceServerTest, SlowClientsHoldNoOneUpAndEndAtTheirDeadline) {
  serve();
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<Connection>(port_));
    ASSERT_TRUE(slow.back()->connected()) << i;
    slow.back()->send("GET /api/state HTTP/1.1\r\nHo");
  }
  auto result = client().Get("/api/state");
  ASSERT_TRUE(result) << "the server does not answer beside 200 slow clients";
  EXPECT_EQ(result->status, 200);

  // One byte every 200 ms: never idle, yet never done.
  Connection trickle(port_);
  trickle.send("GET /api/state HTTP/1.1\r\n");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    trickle.send("X");
    pollfd ready{trickle.fd(), POLLIN, 0};
    ended = ::poll(&ready, 1, 200) == 1;  // the server's close (or its answer) arrived
  }
  EXPECT_TRUE(ended) << "a client that never finishes its request is never ended";
}

// Browsers name where a request comes from (Sec-Fetch-Site), also when they send no Origin, as
// for an image: a page of another site may open the page, as a link does, and nothing else.
TEST_F(DeviceServerTest, PagesOfOtherSitesCannotReadOrStreamAndALeavingStreamFreesItsPlaceAtOnce) {
  serve();
  struct Case {
    const char* name;
    std::string path, site, mode;
    int status;
  };
  const std::vector<Case> cases = {
      {"another site's image of the stream", "/api/stream", "cross-site", "no-cors", 403},
      {"another site's script of the state", "/api/state", "cross-site", "no-cors", 403},
      {"a page on another port", "/api/stream", "same-site", "cors", 403},
      {"another site's image of an image", "/images/thumb_0.png", "cross-site", "no-cors", 403},
      {"another site's page reading the script", "/app.js", "cross-site", "no-cors", 403},
      {"a link from another site", "/", "cross-site", "navigate", 200},
      {"the address typed in", "/", "none", "navigate", 200},
      {"the page's own stream", "/api/stream", "same-origin", "cors", 200},
  };
  for (const auto& test : cases) {
    Connection client(port_);
    client.send("GET " + test.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nSec-Fetch-Site: " + test.site + "\r\nSec-Fetch-Mode: " + test.mode + "\r\n\r\n");
    ASSERT_TRUE(client.readUntil("\r\n\r\n")) << test.name;
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 " + std::to_string(test.status)))
        << test.name << ": " << client.received();
  }

  // Every place taken, then let go: each is free again as soon as its client has gone (the
  // server hears a close at once; a second is room for its turn to come).
  const auto takeAll = [this](std::chrono::milliseconds patience) {
    std::vector<std::unique_ptr<Connection>> streams;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (streams.size() < 128) {
      auto stream = std::make_unique<Connection>(port_);
      stream->send(streamRequest());
      if (!stream->readUntil("\r\n\r\n")) break;
      if (stream->received().starts_with("HTTP/1.1 200")) {
        streams.push_back(std::move(stream));
      } else if (std::chrono::steady_clock::now() > deadline) {
        break;
      }
    }
    return streams.size();
  };
  ASSERT_EQ(takeAll(0s), 128u);
  EXPECT_EQ(takeAll(1s), 128u) << "the places of streams that left are still taken";
}

// The app's last write comes before its process lets the device go, and an app killed writes
// nothing: the page sees the app end all the same, once its process is gone.
TEST_F(DeviceServerTest, AnAppThatEndsIsSeenToEndHoweverItEnds) {
  // A script that starts nothing, so that no countdown makes the page look again on its own.
  const auto script = directory_.path() / "quiet.js";
  std::ofstream(script) << "AppRegistry.registerComponent('Liftwright', () => () => "
                           "NativeModules.SplashScreen.hide());\n";
  testsupport::Subprocess app(testsupport::build::app, {"--device", device_.string(), "--bundle", script.string()});
  ASSERT_EQ(runTool({"--device", device_.string(), "wait", "--timeout", "60"}), 0);
  serve();
  Connection stream(port_);
  stream.send(streamRequest());
  ASSERT_TRUE(stream.readUntil(R"("app":{"running":true)")) << stream.received();
  const auto seen = stream.received().size();
  ::kill(app.pid(), SIGKILL);
  app.wait();
  EXPECT_TRUE(stream.readUntil(R"("app":{"running":false)", 10s, seen)) << stream.received().substr(seen);
}

TEST_F(DeviceServerTest, ShowsADamagedDeviceAndAnErasedOneAsItComes) {
  serve();
  Connection stream(port_);
  stream.send(streamRequest());
  ASSERT_TRUE(stream.readUntil("event: events\n"));

  ASSERT_EQ(runTool({"--device", device_.string(), "erase"}), 0);
  ASSERT_TRUE(stream.readUntil("device.erased")) << stream.received();
  EXPECT_TRUE(stream.readUntil("\"error\":null")) << "a fresh state follows";

  // The database replaced by other bytes (at once, so that no one reads it half written): the
  // page shows the tool's error.
  // Its write-ahead log goes too: SQLite would read the first page from there.
  std::ofstream(directory_.path() / "broken") << std::string(8192, 'z');
  fs::remove(device_ / "device.sqlite-wal");
  fs::remove(device_ / "device.sqlite-shm");
  fs::rename(directory_.path() / "broken", device_ / "device.sqlite");
  // The page settles on the error once the database is replaced; a look between the steps above
  // may still have found the old one. Each new state wakes the check.
  json damaged = state();
  while (!damaged["error"].is_string()) {
    ASSERT_TRUE(stream.readUntil("event: state\n", 10s, stream.received().size())) << stream.received();
    damaged = state();
  }
  EXPECT_FALSE(damaged["error"].get<std::string>().empty());
  EXPECT_FALSE(damaged.contains("views"));
  auto result = post("/api/tap", R"({"action": "logSet"})", origin_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 409) << result->body;
}

}  // namespace
