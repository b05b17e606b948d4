// The readiness probe's address and verdict.
#include "supervision/probe.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(ProbeVerdict, AnyHTTPStatusBelow500IsReady) {
  const struct {
    std::optional<int> status;
    bool ready;
  } cases[] = {
      {200, true}, {204, true}, {302, true}, {401, true},  {404, true},
      {499, true}, {500, false}, {503, false}, {599, false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probeVerdict(HttpResult{c.status}), c.ready)
        << (c.status ? std::to_string(*c.status) : "no response");
  }
}

// The launcher's own probe (port 8000, 1.5 s) is checked where it is sent: launch_test.cpp.
TEST(ProbeURL, UsesTheNumericLoopbackAddressAndThePortInDecimal) {
  const struct {
    std::int64_t port;
    const char* url;
  } cases[] = {
      {8000, "http://127.0.0.1:8000/login"},
      {1, "http://127.0.0.1:1/login"},
      {65535, "http://127.0.0.1:65535/login"},
  };
  for (const auto& c : cases) EXPECT_EQ(probeURL(c.port), c.url) << c.port;
}

}  // namespace
}  // namespace lumivane
