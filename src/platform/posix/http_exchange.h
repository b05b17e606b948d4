// The bytes of one plain HTTP/1.1 GET to a numeric IPv4 address, and the one thing read back:
// the status line. Enough for asking a local server whether it is up; no names are resolved,
// no proxy applies, and no response body is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::posix {

// Where an "http://A.B.C.D[:port][/path]" URL points.
struct HttpTarget {
  std::uint32_t address = 0;  // IPv4, host byte order
  std::uint16_t port = 80;
  std::string authority;  // "A.B.C.D:port", as the Host header names it
  std::string path;       // the path and query, "/" when the URL has none
  bool operator==(const HttpTarget&) const = default;
};

// Empty for any URL that is not plain http to a dotted-quad IPv4 address with an optional
// port from 1 to 65535: names (which would need a resolver), IPv6, user information,
// fragments, spaces and control characters are all refused.
std::optional<HttpTarget> httpTarget(std::string_view url);

// The request: a GET of the target's path with the Host header HTTP/1.1 requires and
// "Connection: close", so that the server ends the connection once it has answered.
std::string getRequest(const HttpTarget& target);

// A status line longer than this is not an answer.
inline constexpr std::size_t kStatusLineMaxBytes = 4096;

// What the first bytes of a response say.
struct StatusLine {
  enum class Reading {
    Incomplete,  // a valid start of a status line, not yet ended: read on
    NotHttp,     // not a status line, or none ended within kStatusLineMaxBytes
    Complete,    // a whole status line, with its code
  };
  Reading reading = Reading::Incomplete;
  int statusCode = 0;  // 100 to 599 when Complete
  bool operator==(const StatusLine&) const = default;
};

// Judges the bytes received so far: "HTTP/" digit "." digit, a space, a three-digit code
// from 100 to 599, then the end of the line or a space and a reason, up to a line feed
// (with or without a carriage return before it). Bytes after the line feed are ignored. A
// wrong byte is seen as soon as it arrives; an unended line is NotHttp once it reaches the
// bound.
StatusLine readStatusLine(std::string_view received);

}  // namespace lumivane::posix
