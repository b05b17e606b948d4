// HTTP GET against real servers on an ephemeral loopback port (the stand-in served
// application, and listeners that misbehave): whatever the server does, the completion comes
// exactly once, with the code of a status line or with none. "Exactly once" is proved by a
// later request's completion, which cannot come before a second one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qt_support.h"
#include "supervision/probe.h"

namespace lumivane::qt::testing {
namespace {

using namespace std::chrono_literals;

enum class Behaviour {
  Refuses,   // nothing listens on the port
  Silent,    // accepts, reads the request, never answers
  Answers,   // reads the request, sends the response, closes
  Trickles,  // as Answers, but the response goes out one byte at a time
  Resets,    // reads the request, then resets the connection
  // As Answers, but writes as it goes: the head, then the body in two parts with pauses in
  // between, noting whether every write went through.
  WritesInParts,
};

// A loopback server with one behaviour, serving every connection on its own thread.
class LoopbackServer {
 public:
  LoopbackServer(Behaviour behaviour, std::string response)
      : behaviour_(behaviour), response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (behaviour_ == Behaviour::Refuses) {
      // The port was ours a moment ago and nobody else listens on it now.
      ::close(listener_);
      listener_ = -1;
      return;
    }
    ::listen(listener_, 8);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    // The server thread may be waiting for a request on a connection the client keeps open
    // and idle (the HTTP client pools connections for a couple of minutes): the wake pipe
    // ends that wait, as the shut-down listener ends a wait for the next connection.
    if (wake_[1] >= 0) [[maybe_unused]] const ssize_t woken = ::write(wake_[1], "x", 1);
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    for (int connection : held_) ::close(connection);
    for (int end : wake_) {
      if (end >= 0) ::close(end);
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/login"; }
  int port() const { return port_; }
  int connections() const { return connections_; }
  // Writes that failed (WritesInParts), with their errno.
  std::vector<int> failedWrites() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return failedWrites_;
  }
  // The request heads read so far, in order.
  std::vector<std::string> requests() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0 || stopping_) {
        if (connection >= 0) ::close(connection);
        return;
      }
      ++connections_;
      handle(connection);
    }
  }

  // Reads up to the end of the request's head and records it; gives up when the client
  // closes or the server is stopping.
  void readRequest(int connection) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd ready[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(ready, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      if (ready[1].revents != 0) return;
      if (ready[0].revents == 0) continue;
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(request);
  }

  // Each byte in a segment of its own, with a pause after it.
  void trickle(int connection) {
    const int noDelay = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    for (char byte : response_) {
      if (stopping_ || ::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(2ms);
    }
  }

  void handle(int connection) {
    switch (behaviour_) {
      case Behaviour::Refuses:
        break;
      case Behaviour::Silent:
        readRequest(connection);
        held_.push_back(connection);  // open until the test ends, never a byte back
        return;
      case Behaviour::Answers:
        readRequest(connection);
        ::send(connection, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        break;
      case Behaviour::Trickles:
        readRequest(connection);
        trickle(connection);
        ::shutdown(connection, SHUT_WR);
        break;
      case Behaviour::WritesInParts: {
        readRequest(connection);
        const std::size_t head = response_.find("\r\n\r\n") + 4;
        const std::size_t half = head + (response_.size() - head) / 2;
        // The client has the status line well before the second pause ends: a client that
        // closed then, with the answer unread, would reset the connection under the writes.
        const std::size_t ends[] = {head, half, response_.size()};
        std::size_t from = 0;
        for (std::size_t end : ends) {
          if (::send(connection, response_.data() + from, end - from, MSG_NOSIGNAL) < 0) {
            const std::lock_guard<std::mutex> hold(mutex_);
            failedWrites_.push_back(errno);
          }
          from = end;
          std::this_thread::sleep_for(100ms);
        }
        ::shutdown(connection, SHUT_WR);
        break;
      }
      case Behaviour::Resets: {
        readRequest(connection);
        const linger abortive{1, 0};  // close sends RST instead of FIN
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        break;
      }
    }
    ::close(connection);
  }

  Behaviour behaviour_;
  std::string response_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to when the server stops
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;  // touched by the server thread only until it is joined
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::vector<int> failedWrites_;  // guarded by mutex_
};

std::string response(int status, const std::string& reason, const std::string& body = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

struct Outcome {
  int completions = 0;
  std::optional<int> statusCode;
  std::chrono::steady_clock::duration took{};
};

// Runs the event loop until a request sent now, with a timeout a quarter longer than
// `timeout`, to a server that never answers, has completed. Whatever a request that already
// completed could still deliver, a second completion when its own timeout expires included,
// falls due before that: its timers were started earlier and run shorter (the quarter covers
// the slack Qt allows a coarse timer).
void runPastTimeoutsOf(Duration timeout) {
  LoopbackServer silent(Behaviour::Silent, "");
  bool completed = false;
  desktop().get(silent.url(), timeout + timeout / 4, [&](HttpResult) { completed = true; });
  EXPECT_TRUE(spinUntil([&] { return completed; })) << "the later request never completed";
}

// Sends the probe, waits for its completion, then runs the loop until a later request proves
// that no second completion is coming.
Outcome probe(const std::string& url, Duration timeout = kProbeTimeout) {
  Outcome outcome;
  const auto sent = std::chrono::steady_clock::now();
  desktop().get(url, timeout, [&outcome, sent](HttpResult result) {
    ++outcome.completions;
    outcome.statusCode = result.statusCode;
    outcome.took = std::chrono::steady_clock::now() - sent;
  });
  spinUntil([&] { return outcome.completions > 0; });
  runPastTimeoutsOf(timeout);
  return outcome;
}

struct HttpCase {
  const char* name;
  Behaviour behaviour;
  std::string response;
  std::optional<int> expected;
};

// Names the case in test listings.
inline void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

class HttpGet : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpGet, CompletesOnceWithTheStatusOfAnHttpResponseOnly) {
  const HttpCase& c = GetParam();
  LoopbackServer server(c.behaviour, c.response);
  const Outcome outcome = probe(server.url());
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(outcome.statusCode, c.expected);
  if (c.behaviour != Behaviour::Refuses) {
    EXPECT_GE(server.connections(), 1);
  }
}

const std::string kMegabyte(1 << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpGet,
    ::testing::Values(
        HttpCase{"Ok", Behaviour::Answers, response(200, "OK", "login page"), 200},
        HttpCase{"NotFound", Behaviour::Answers, response(404, "Not Found", "no such page"), 404},
        HttpCase{"ServerError", Behaviour::Answers, response(500, "Internal Server Error"), 500},
        HttpCase{"Unavailable", Behaviour::Answers, response(503, "Service Unavailable"), 503},
        HttpCase{"NoReasonBareLineFeed", Behaviour::Answers, "HTTP/1.0 401\n\n", 401},
        HttpCase{"StatusLineByteByByte", Behaviour::Trickles, "HTTP/1.1 200 OK\r\n\r\n", 200},
        HttpCase{"Refused", Behaviour::Refuses, "", std::nullopt},
        HttpCase{"NotHttp", Behaviour::Answers, "SSH-2.0-OpenSSH_9.2\r\n\r\n\x01\x02garbage", std::nullopt},
        HttpCase{"MegabyteWithoutNewline", Behaviour::Answers, kMegabyte, std::nullopt},
        HttpCase{"StatusLineWithoutEnd", Behaviour::Answers, "HTTP/1.1 200 " + kMegabyte, std::nullopt},
        HttpCase{"ClosedMidLine", Behaviour::Answers, "HTTP/1.1 20", std::nullopt},
        HttpCase{"ClosedAtOnce", Behaviour::Answers, "", std::nullopt},
        HttpCase{"Reset", Behaviour::Resets, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that writes its answer as it goes has it read to the end: the status line is
// answered at once, and the connection stays until the server has closed it.
TEST(HttpGetRequest, ReadsAnAnswerWrittenInPartsToItsEnd) {
  LoopbackServer server(Behaviour::WritesInParts, response(200, "OK", std::string(2000, 'b')));
  EXPECT_EQ(probe(server.url()).statusCode, 200);
  EXPECT_EQ(server.failedWrites(), std::vector<int>{});
}

// What the server is asked: a GET of the path with the address it was reached at, and a
// request to close the connection once answered.
TEST(HttpGetRequest, AsksForThePathAndTheConnectionsClose) {
  LoopbackServer server(Behaviour::Answers, response(200, "OK"));
  EXPECT_EQ(probe(server.url()).statusCode, 200);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(server.requests(),
            std::vector<std::string>{"GET /login HTTP/1.1\r\nHost: " + host +
                                     "\r\nConnection: close\r\n\r\n"});
}

// The completion waits for the timeout given, not for something else: a request sent just
// after, with a third of that timeout, completes first.
TEST(HttpGetTimeout, ASilentServerEndsInOneCompletionWithoutStatusAfterTheTimeout) {
  LoopbackServer server(Behaviour::Silent, "");
  std::vector<std::string> order;
  Outcome outcome;
  const auto sent = std::chrono::steady_clock::now();
  desktop().get(server.url(), kProbeTimeout, [&](HttpResult result) {
    order.push_back("probe");
    ++outcome.completions;
    outcome.statusCode = result.statusCode;
    outcome.took = std::chrono::steady_clock::now() - sent;
  });
  desktop().get(server.url(), kProbeTimeout / 3, [&](HttpResult result) {
    order.push_back("shorter");
    EXPECT_EQ(result.statusCode, std::nullopt);
  });
  ASSERT_TRUE(spinUntil([&] { return order.size() >= 2; }));
  runPastTimeoutsOf(kProbeTimeout);
  EXPECT_EQ(order, (std::vector<std::string>{"shorter", "probe"}));
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(outcome.statusCode, std::nullopt);
  std::printf("silent server: completion after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count()));
}

TEST(HttpGetTimeout, RequestsInFlightTogetherEachCompleteOnce) {
  LoopbackServer silent(Behaviour::Silent, "");
  LoopbackServer answering(Behaviour::Answers, response(200, "OK"));
  std::vector<int> completions(6, 0);
  std::vector<std::optional<int>> statuses(6);
  for (std::size_t i = 0; i < completions.size(); ++i) {
    desktop().get(i % 2 ? answering.url() : silent.url(), 500ms, [&, i](HttpResult result) {
      ++completions[i];
      statuses[i] = result.statusCode;
    });
  }
  spinUntil([&] {
    for (int n : completions) if (n == 0) return false;
    return true;
  });
  runPastTimeoutsOf(500ms);
  for (std::size_t i = 0; i < completions.size(); ++i) {
    EXPECT_EQ(completions[i], 1) << "request " << i;
    EXPECT_EQ(statuses[i], i % 2 ? std::optional<int>(200) : std::nullopt) << "request " << i;
  }
}

// Only plain http to a numeric IPv4 address is asked: a name, even one for the loopback
// where a server answers, is never looked up.
TEST(HttpGetTimeout, AnUnusableUrlStillCompletesOnce) {
  LoopbackServer answering(Behaviour::Answers, response(200, "OK"));
  const std::string port = std::to_string(answering.port());
  for (const std::string& url : {std::string(), std::string("not a url"), "gopher://127.0.0.1:" + port + "/",
                                "https://127.0.0.1:" + port + "/login", "http://localhost:" + port + "/login",
                                "http://[::1]:" + port + "/login"}) {
    const Outcome outcome = probe(url);
    EXPECT_EQ(outcome.completions, 1) << url;
    EXPECT_EQ(outcome.statusCode, std::nullopt) << url;
  }
  EXPECT_EQ(answering.connections(), 0);
}

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A request runs on the event loop: no thread is started for it, or stays after it.
TEST(HttpGetThreads, NoThreadStaysOnceEveryRequestHasCompleted) {
  LoopbackServer server(Behaviour::Answers, response(200, "OK"));
  spinFor(200ms);  // whatever earlier tests left to be deleted goes
  const std::size_t idle = threadCount();
  for (int round = 0; round < 2; ++round) {
    std::optional<int> status;
    desktop().get(server.url(), kProbeTimeout, [&](HttpResult result) { status = result.statusCode; });
    ASSERT_TRUE(spinUntil([&] { return status.has_value(); })) << "round " << round;
    EXPECT_EQ(status, 200) << "round " << round;
    EXPECT_TRUE(spinUntil([&] { return threadCount() <= idle; }))
        << "round " << round << ": " << threadCount() << " threads, " << idle << " before";
  }
}

// The stand-in served application on a port of its own: the probe's question as the launcher
// asks it, answered by the real server, which reads it, answers 200 and logs no error (the
// answer is read to its end before the connection closes, not cut off under the server).
TEST(HttpGetStandIn, TheServedApplicationAnswersTheProbeWith200) {
  TemporaryDirectory dir;
  const Environment environment{{"PYTHONPATH", LUMIVANE_SERVED_DIR},
                                {"PYTHONDONTWRITEBYTECODE", "1"},
                                {"PYTHONNOUSERSITE", "1"},
                                {"HOME", dir.path().string()},
                                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                {"LUMIVANE_STANDIN_PORT", "0"}};
  // Its log (standard error) on the pipe too.
  Child standIn("/bin/sh", {"-c", "exec \"$0\" -m app --no-browser 2>&1", LUMIVANE_TEST_PYTHON},
                environment);
  ASSERT_TRUE(standIn.started());
  const std::regex serving(R"(serving on http://127\.0\.0\.1:(\d+))");
  std::optional<int> port;
  while (!port) {
    const std::optional<std::string> line = standIn.output().next();
    ASSERT_TRUE(line.has_value()) << "the stand-in never said where it serves";
    std::smatch found;
    if (std::regex_search(*line, found, serving)) port = std::stoi(found[1]);
  }

  const Outcome outcome = probe(probeURL(*port));
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(outcome.statusCode, 200);

  standIn.signal(SIGTERM);
  ASSERT_TRUE(standIn.waitForExit().has_value());
  const std::vector<std::string> log = standIn.output().rest();
  std::vector<std::string> requests;
  for (const std::string& line : log) {
    if (line.find("\"GET ") != std::string::npos) requests.push_back(line);
    EXPECT_EQ(line.find("Traceback"), std::string::npos) << line;
    EXPECT_EQ(line.find("Error"), std::string::npos) << line;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"GET /login HTTP/1.1\" 200"), std::string::npos) << requests[0];
}

}  // namespace
}  // namespace lumivane::qt::testing
