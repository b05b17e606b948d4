// The readiness probe: one GET of "/login" on the loopback address, judged by its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lumivane {

// What the probe asks for, and how long it waits for the answer.
inline constexpr std::string_view kProbePath = "/login";
inline constexpr Duration kProbeTimeout = std::chrono::milliseconds(1500);

// "http://127.0.0.1:<port>/login". The probe uses the numeric loopback address, never a name
// that could resolve elsewhere.
std::string probeURL(std::int64_t port);

// True when an HTTP response arrived with a status below 500: the server is up, whatever it
// thinks of the request. No response, or a server error, is a negative answer.
bool probeVerdict(const HttpResult& result);

}  // namespace lumivane
