// HTTP GET for the platform, on a non-blocking socket watched by the event loop: connect,
// send the request, read the status line, answer. Nothing runs between requests (no thread,
// no timer, no descriptor), so an idle launcher wakes for none of it; and nothing outside
// the C library is loaded for it.
#pragma once

#include <memory>
#include <string>

#include <QObject>

#include "platform/platform.h"

namespace lumivane::qt {

class HttpClient {
 public:
  // Needs the application object; requests still out when the client goes are dropped
  // without their completions.
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns at once. `completion` runs once, later, on the main thread,
  // with the code of the response's status line, or with none when no status line came within
  // `timeout` of this call (refused, reset, closed, not HTTP, too long, too slow), or when the
  // URL is not plain http to a numeric IPv4 address.
  void get(const std::string& url, Duration timeout, HttpCompletion completion);

 private:
  // Parent of the requests in flight, so that they go with the client.
  std::unique_ptr<QObject> requests_;
};

}  // namespace lumivane::qt
