// The bytes of the probe's HTTP exchange: which URLs it can ask, the request it sends, and how
// the first bytes of an answer are judged, a byte at a time as they may arrive.
#include "platform/posix/http_exchange.h"

#include <string>

#include <gtest/gtest.h>

namespace lumivane::posix {
namespace {

using Reading = StatusLine::Reading;

TEST(HttpTarget, OnlyPlainHttpToADottedQuadAddress) {
  const struct {
    const char* url;
    std::optional<HttpTarget> target;
  } cases[] = {
      {"http://127.0.0.1:8000/login", HttpTarget{0x7f000001, 8000, "127.0.0.1:8000", "/login"}},
      {"HTTP://10.1.2.3/", HttpTarget{0x0a010203, 80, "10.1.2.3:80", "/"}},
      {"http://127.0.0.1:1", HttpTarget{0x7f000001, 1, "127.0.0.1:1", "/"}},
      {"http://127.0.0.1:65535?a=b", HttpTarget{0x7f000001, 65535, "127.0.0.1:65535", "/?a=b"}},
      {"http://127.0.0.1/a/b?c=%20d", HttpTarget{0x7f000001, 80, "127.0.0.1:80", "/a/b?c=%20d"}},
      {"http://localhost:8000/login", std::nullopt},
      {"http://127.1:8000/", std::nullopt},
      {"http://0177.0.0.1/", std::nullopt},
      {"http://[::1]:8000/", std::nullopt},
      {"http://user@127.0.0.1/", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
      {"http:127.0.0.1/", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:/", std::nullopt},
      {"http://127.0.0.1:80a/", std::nullopt},
      {"http://127.0.0.1/a b", std::nullopt},
      {"http://127.0.0.1/a\r\nX: y", std::nullopt},
      {"http://127.0.0.1/#top", std::nullopt},
      {"", std::nullopt},
  };
  // The URL goes into each failure message because all twenty cases run through this one line.
  for (const auto& c : cases) EXPECT_EQ(httpTarget(c.url), c.target) << c.url;
}

TEST(GetRequest, NamesTheHostAndAsksToClose) {
  // The Host header repeats the authority exactly, port included. "Connection: close" asks the
  // server to end the stream after answering. The empty line closes the header block.
  EXPECT_EQ(getRequest(HttpTarget{0x7f000001, 8000, "127.0.0.1:8000", "/login"}),
            "GET /login HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nConnection: close\r\n\r\n");
}

TEST(ReadStatusLine, JudgesTheFirstLine) {
  const struct {
    std::string received;
    // `code` stays 0 unless the reading is Complete. With N = kStatusLineMaxBytes, the prefix
    // "HTTP/1.1 200 " is 13 bytes. Adding N-15 x's and "\r\n" gives exactly N bytes, which reads
    // as Complete. One x more gives N+1 bytes, which is NotHttp. Without the line end, N-1 bytes
    // is still Incomplete, but N bytes is NotHttp, since the end could no longer fit.
    StatusLine expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", {Reading::Complete, 200}},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", {Reading::Complete, 404}},
      {"HTTP/1.1 503\r\n", {Reading::Complete, 503}},
      {"HTTP/1.1 401\n", {Reading::Complete, 401}},
      {"HTTP/1.1 100 Continue\r\n", {Reading::Complete, 100}},
      {"HTTP/1.1 599 \r\n", {Reading::Complete, 599}},
      {"HTTP/1.1 200 OK then garbage \x01\x02\n", {Reading::Complete, 200}},
      {"", {Reading::Incomplete, 0}},
      {"HTTP/1.1 200 OK", {Reading::Incomplete, 0}},
      {"HTTP/1.1 200 OK\r", {Reading::Incomplete, 0}},
      {"HTTP/1.1 200", {Reading::Incomplete, 0}},
      {"SSH-2.0-OpenSSH_9.2\r\n", {Reading::NotHttp, 0}},
      {"http/1.1 200 OK\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1  200 OK\r\n", {Reading::NotHttp, 0}},
      {"HTTP/2 200\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 20 OK\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 2000 OK\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 099 Low\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 600 High\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 200OK\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 200 O\rK\r\n", {Reading::NotHttp, 0}},
      {"\r\nHTTP/1.1 200 OK\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 200 " + std::string(kStatusLineMaxBytes - 15, 'x') + "\r\n", {Reading::Complete, 200}},
      {"HTTP/1.1 200 " + std::string(kStatusLineMaxBytes - 14, 'x') + "\r\n", {Reading::NotHttp, 0}},
      {"HTTP/1.1 200 " + std::string(kStatusLineMaxBytes - 14, 'x'), {Reading::Incomplete, 0}},
      {"HTTP/1.1 200 " + std::string(kStatusLineMaxBytes - 13, 'x'), {Reading::NotHttp, 0}},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes are printed, so the cases near kStatusLineMaxBytes do not flood the
    // log.
    EXPECT_EQ(readStatusLine(c.received), c.expected) << c.received.substr(0, 40);
  }
}

// Bytes come as the network delivers them: every proper beginning of a good line reads as
// incomplete, and a wrong byte is seen where it arrives, not first at the line's end.
TEST(ReadStatusLine, ReadsABeginningAsIncompleteAndAWrongByteAtOnce) {
  const std::string line = "HTTP/1.1 204 No Content\r\n";
  // This covers every prefix from the empty string up to, but not including, the final "\n".
  for (std::size_t length = 0; length < line.size(); ++length) {
    EXPECT_EQ(readStatusLine(line.substr(0, length)).reading, Reading::Incomplete) << length;
  }
  EXPECT_EQ(readStatusLine(line), (StatusLine{Reading::Complete, 204}));
  // "HTTP/1.1 7" is refused at its first digit because no code from 100 to 599 starts with 7. "2x"
  // is refused at the letter, and the bare CR inside "O\rK" is refused where it stands.
  for (const char* start : {"X", "HTTP/1.1 2x", "HTTP/1.1 7", "HTTP/1.1 200 O\rK"}) {
    EXPECT_NE(readStatusLine(start).reading, Reading::Incomplete) << start;
  }
}

}  // namespace
}  // namespace lumivane::posix
