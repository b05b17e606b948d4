// See http_exchange.h.
#include "platform/posix/http_exchange.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace lumivane::posix {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A byte that may stand in a request target: printable ASCII, no space, no fragment.
bool isTargetByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7f && c != '#';
}

std::optional<std::uint16_t> portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<HttpTarget> httpTarget(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  url.remove_prefix(kScheme.size());

  const std::size_t authorityEnd = url.find_first_of("/?");
  const std::string_view authority = url.substr(0, authorityEnd);
  const std::string_view rest = authorityEnd == std::string_view::npos ? "" : url.substr(authorityEnd);

  HttpTarget target;
  const std::size_t colon = authority.find(':');
  const std::string host(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    const std::optional<std::uint16_t> port = portNumber(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    target.port = *port;
  }
  in_addr address{};
  // Only the four-part dotted form: no names, no short or octal forms.
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
  target.address = ntohl(address.s_addr);
  target.authority = host + ":" + std::to_string(target.port);

  for (char c : rest) {
    if (!isTargetByte(c)) return std::nullopt;
  }
  target.path = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return target;
}

std::string getRequest(const HttpTarget& target) {
  return "GET " + target.path + " HTTP/1.1\r\nHost: " + target.authority +
         "\r\nConnection: close\r\n\r\n";
}

StatusLine readStatusLine(std::string_view received) {
  using Reading = StatusLine::Reading;
  // "HTTP/" digit "." digit SP digit digit digit: 'd' stands for a digit.
  constexpr std::string_view kShape = "HTTP/d.d ddd";
  const std::size_t fixed = std::min(received.size(), kShape.size());
  for (std::size_t i = 0; i < fixed; ++i) {
    const bool fits = kShape[i] == 'd' ? isDigit(received[i]) : received[i] == kShape[i];
    if (!fits) return {Reading::NotHttp, 0};
  }
  if (received.size() > 9 && (received[9] < '1' || received[9] > '5')) return {Reading::NotHttp, 0};
  if (received.size() <= kShape.size()) return {Reading::Incomplete, 0};

  // After the code: the line's end, or a space and a reason phrase up to it.
  const std::string_view after = received.substr(kShape.size());
  const std::size_t lineFeed = after.find('\n');
  const std::string_view tail = after.substr(0, lineFeed);
  const bool ended = lineFeed != std::string_view::npos;
  if (!tail.empty() && tail.front() != ' ' && tail != "\r") return {Reading::NotHttp, 0};
  // A carriage return only just before the line feed (or as the last byte so far).
  const std::size_t carriageReturn = tail.find('\r');
  if (carriageReturn != std::string_view::npos && carriageReturn + 1 != tail.size()) {
    return {Reading::NotHttp, 0};
  }
  if (!ended) {
    return {received.size() < kStatusLineMaxBytes ? Reading::Incomplete : Reading::NotHttp, 0};
  }
  if (kShape.size() + lineFeed + 1 > kStatusLineMaxBytes) return {Reading::NotHttp, 0};
  const int code = (received[9] - '0') * 100 + (received[10] - '0') * 10 + (received[11] - '0');
  return {Reading::Complete, code};
}

}  // namespace lumivane::posix
