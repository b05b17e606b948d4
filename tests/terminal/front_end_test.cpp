// The choice of front end from the environment, against a fake connector that knows which
// sockets listen (and, for the wait, from when); and the real connector against real
// sockets.
#include "platform/front_end.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"

namespace lumivane {
namespace {

using Socket = std::pair<std::string, bool>;  // path, abstract

// One row of the choice table: the environment handed to chooseFrontEnd, the (path, abstract)
// sockets the fake connector reports as listening, and the front end expected. The name becomes
// the test's suffix, so each must be unique and made of letters, digits and underscores.
struct ChoiceCase {
  const char* name;
  Environment env;
  std::set<Socket> listening;
  FrontEnd expected;
};

// A connector that reaches exactly the sockets given.
UnixConnector listeningOn(const std::set<Socket>& listening) {
  // The set is captured by value, so the connector outlives the argument it was built from. A
  // socket is reached only when both its path and its namespace match, so a path listed as
  // abstract is not reached as a file.
  return [listening](const std::string& path, bool abstractName) {
    return listening.count({path, abstractName}) > 0;
  };
}

class ChooseFrontEnd : public testing::TestWithParam<ChoiceCase> {};

// Only the front end of the returned choice is compared here; the plugin it asks for is checked by
// the DesktopPlugin table further down.
TEST_P(ChooseFrontEnd, FollowsTheEnvironmentAndTheSockets) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(chooseFrontEnd(c.env, listeningOn(c.listening)).frontEnd, c.expected);
}

// The file the table expects DISPLAY ":0" to lead to. The other rows show the number after the
// colon picking the socket, with any screen after a dot ignored: ":1.0" leads to X1 and "unix:12"
// to X12.
const std::string kX0 = "/tmp/.X11-unix/X0";
const std::string kWayland = "/run/user/1000/wayland-0";
// As the WaylandInRuntimeDir row shows, WAYLAND_DISPLAY joined to XDG_RUNTIME_DIR gives kWayland,
// so this session is reachable only when kWayland listens as a file.
const Environment kWaylandSession{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}};

// What the rows require. "offscreen" or "minimal" in QT_QPA_PLATFORM, with or without ":options",
// chooses the desktop with no socket at all, but "xcb" still needs a live display. A local X
// display may listen as a file or an abstract socket, but only the one it names counts. A remote
// host's display is taken without any check. A malformed DISPLAY means the terminal even while X0
// listens. Wayland counts only as a file socket, and either display alive is enough.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseFrontEnd,
    testing::Values(
        ChoiceCase{"Nothing", {}, {}, FrontEnd::Terminal},
        ChoiceCase{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, FrontEnd::Desktop},
        ChoiceCase{"Minimal", {{"QT_QPA_PLATFORM", "minimal"}}, {}, FrontEnd::Desktop},
        ChoiceCase{"OffscreenWithOptions", {{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, {},
                   FrontEnd::Desktop},
        ChoiceCase{"XcbWithoutServer", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":0"}}, {},
                   FrontEnd::Terminal},
        ChoiceCase{"LocalDisplayFile", {{"DISPLAY", ":0"}}, {{kX0, false}}, FrontEnd::Desktop},
        ChoiceCase{"LocalDisplayAbstract", {{"DISPLAY", ":0"}}, {{kX0, true}}, FrontEnd::Desktop},
        ChoiceCase{"DisplayWithScreen", {{"DISPLAY", ":1.0"}}, {{"/tmp/.X11-unix/X1", false}},
                   FrontEnd::Desktop},
        ChoiceCase{"UnixDisplay", {{"DISPLAY", "unix:12"}}, {{"/tmp/.X11-unix/X12", true}},
                   FrontEnd::Desktop},
        ChoiceCase{"LocalDisplayGone", {{"DISPLAY", ":0"}}, {}, FrontEnd::Terminal},
        ChoiceCase{"OtherDisplayListens", {{"DISPLAY", ":0"}}, {{"/tmp/.X11-unix/X1", false}},
                   FrontEnd::Terminal},
        ChoiceCase{"RemoteDisplay", {{"DISPLAY", "build-host:10.0"}}, {}, FrontEnd::Desktop},
        ChoiceCase{"MalformedDisplay", {{"DISPLAY", "nonsense"}}, {{kX0, false}}, FrontEnd::Terminal},
        ChoiceCase{"DisplayWithoutNumber", {{"DISPLAY", ":"}}, {{kX0, false}}, FrontEnd::Terminal},
        ChoiceCase{"BadScreen", {{"DISPLAY", ":0.x"}}, {{kX0, false}}, FrontEnd::Terminal},
        ChoiceCase{"WaylandInRuntimeDir",
                   {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
                   {{kWayland, false}}, FrontEnd::Desktop},
        ChoiceCase{"WaylandWithoutRuntimeDir", {{"WAYLAND_DISPLAY", "wayland-0"}}, {{kWayland, false}},
                   FrontEnd::Terminal},
        ChoiceCase{"WaylandAbsolute", {{"WAYLAND_DISPLAY", "/srv/compositor.sock"}},
                   {{"/srv/compositor.sock", false}}, FrontEnd::Desktop},
        ChoiceCase{"WaylandNotAbstract",
                   {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
                   {{kWayland, true}}, FrontEnd::Terminal},
        ChoiceCase{"DeadDisplayLiveWayland",
                   {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
                   {{kWayland, false}}, FrontEnd::Desktop},
        ChoiceCase{"BothGone",
                   {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
                   {}, FrontEnd::Terminal}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// The wait for a display that comes late, in virtual time: the socket starts listening at
// `listensFromMs` (never when negative), and each sleep moves the clock on.
struct WaitCase {
  // One row of the wait table. `socket` is the only one that ever listens; `neverCame` is the
  // expected displayNeverCame; `returnsAtMs` is the virtual time, after start, at which
  // awaitFrontEnd must have returned.
  const char* name;
  Environment env;
  bool atTerminal;
  Socket socket;
  long long listensFromMs;
  FrontEnd expected;
  bool neverCame;
  long long returnsAtMs;
};

class AwaitFrontEnd : public testing::TestWithParam<WaitCase> {};

TEST_P(AwaitFrontEnd, WaitsForANamedDisplayOnlyWithoutATerminalAndOnlyUpToTheBound) {
  const WaitCase& c = GetParam();
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto now = start;
  std::vector<std::chrono::milliseconds> sleeps;
  // Nothing real sleeps: each pause is recorded and moves `now` on, so a 15-second bound runs in
  // no time, and the time of return is read off `now`.
  const WaitClock clock{[&] { return now; },
                        [&](std::chrono::milliseconds pause) {
                          sleeps.push_back(pause);
                          now += pause;
                        }};
  // Reaches only the row's socket, and only once virtual time has reached listensFromMs. With -1
  // it never does.
  const UnixConnector fake = [&](const std::string& path, bool abstractName) {
    return c.listensFromMs >= 0 && Socket{path, abstractName} == c.socket &&
           now - start >= std::chrono::milliseconds(c.listensFromMs);
  };
  const FrontEndChoice choice = awaitFrontEnd(c.env, c.atTerminal, fake, clock);
  EXPECT_EQ(choice.frontEnd, c.expected);
  EXPECT_EQ(choice.displayNeverCame, c.neverCame);
  // A traced example: WaylandComesLate listens from 3100. The look at 3000 fails, the next comes
  // after another 200 ms pause, so the call returns at 3200. ComesJustAfterTheBound (15001) fails
  // its look at 15000, and the wait ends there with neverCame set.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count(), c.returnsAtMs);
  // Looks come every 200 ms, never in a busy loop; only the last may be cut short by the bound.
  if (!sleeps.empty()) {
    // Every pause but the last must be a full 200 ms.
    const auto full = std::count(sleeps.begin(), sleeps.end() - 1, std::chrono::milliseconds(200));
    EXPECT_EQ(static_cast<std::size_t>(full), sleeps.size() - 1) << "pauses before the last that are not 200 ms";
    // The last pause must be above zero and at most 200 ms. A bound that is not a multiple of 200
    // would shorten only that one.
    EXPECT_GT(sleeps.back().count(), 0);
    EXPECT_LE(sleeps.back().count(), 200);
  }
}

const Environment kX11{{"DISPLAY", ":0"}};
// The bound the table expects awaitFrontEnd to wait for at most.
constexpr long long kBoundMs = 15000;

// AlreadyThere returns at 0, before any pause. AtATerminal returns at once with the terminal, and
// without neverCame, even though the display would come at 3000. No display named, or names that
// are empty strings, also mean no wait at all.
INSTANTIATE_TEST_SUITE_P(
    Table, AwaitFrontEnd,
    testing::Values(
        WaitCase{"AlreadyThere", kX11, false, {kX0, true}, 0, FrontEnd::Desktop, false, 0},
        WaitCase{"X11ComesLate", kX11, false, {kX0, false}, 3000, FrontEnd::Desktop, false, 3000},
        WaitCase{"WaylandComesLate", kWaylandSession, false, {kWayland, false}, 3100,
                 FrontEnd::Desktop, false, 3200},
        WaitCase{"ComesAtTheBound", kX11, false, {kX0, false}, kBoundMs, FrontEnd::Desktop, false,
                 kBoundMs},
        WaitCase{"ComesJustAfterTheBound", kX11, false, {kX0, false}, kBoundMs + 1,
                 FrontEnd::Terminal, true, kBoundMs},
        WaitCase{"NeverComes", kX11, false, {kX0, false}, -1, FrontEnd::Terminal, true, kBoundMs},
        WaitCase{"AtATerminal", kX11, true, {kX0, false}, 3000, FrontEnd::Terminal, false, 0},
        WaitCase{"NoDisplayNamed", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, {kWayland, false},
                 3000, FrontEnd::Terminal, false, 0},
        WaitCase{"EmptyNames", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false, {kX0, false}, 0,
                 FrontEnd::Terminal, false, 0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A listening Unix socket for the real connector, closed when it goes.
class Listener {
 public:
  // For an abstract name, sun_path starts with a zero byte (from the value-initialised address)
  // and the length counts no terminator. A file path instead gets one extra byte for its
  // terminating zero. For "X0" that gives offsetof + 1 + 2 bytes abstract, and offsetof + 2 + 1 as
  // a file.
  Listener(const std::string& name, bool abstractName) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstractName ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                               (abstractName ? 0 : 1));
    // True only if the socket, bind and listen steps all succeeded; each test asserts it before
    // connecting.
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
             ::listen(fd_, 4) == 0;
  }
  ~Listener() { close(); }
  // Can be called early, and again: fd_ is set to -1, so the destructor does not close the
  // descriptor a second time.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// `expected` is the plugin the choice asks for, empty where it asks for none.
struct PluginCase {
  const char* name;
  Environment env;
  std::set<Socket> listening;
  std::string expected;
};

class DesktopPlugin : public testing::TestWithParam<PluginCase> {};

TEST_P(DesktopPlugin, AsksForWaylandOnlyWhereNothingElseCanServe) {
  const PluginCase& c = GetParam();
  EXPECT_EQ(chooseFrontEnd(c.env, listeningOn(c.listening)).plugin, c.expected);
}

// The environment is taken by value, so shared constants such as kWaylandSession stay unchanged.
// The copy comes back with `name` set or replaced.
Environment with(Environment env, const std::string& name, const std::string& value) {
  env[name] = value;
  return env;
}

// "wayland" is asked for only when Wayland listens, no X server answers, and QT_QPA_PLATFORM was
// not set by the user.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopPlugin,
    testing::Values(
        PluginCase{"WaylandOnly", kWaylandSession, {{kWayland, false}}, "wayland"},
        PluginCase{"XAnswersToo", with(kWaylandSession, "DISPLAY", ":0"), {{kWayland, false}, {kX0, false}}, ""},
        PluginCase{"DeadXLiveWayland", with(kWaylandSession, "DISPLAY", ":0"), {{kWayland, false}}, "wayland"},
        PluginCase{"UserChoseXcb", with(kWaylandSession, "QT_QPA_PLATFORM", "xcb"), {{kWayland, false}}, ""},
        PluginCase{"XOnly", {{"DISPLAY", ":0"}}, {{kX0, true}}, ""},
        PluginCase{"Nothing", {}, {}, ""}),
    [](const testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.name); });

class RealConnector : public testing::Test {
 protected:
  // A fresh directory for each test, removed with its sockets when the test ends.
  tests::TemporaryDirectory dir_{"lumivane-connect"};
};

TEST_F(RealConnector, ReachesAListeningSocketFile) {
  const std::string path = (dir_ / "X0").string();
  Listener listener(path, false);
  ASSERT_TRUE(listener.bound());
  EXPECT_TRUE(canConnectUnix(path, false));
  // The same name in the abstract namespace is another socket.
  EXPECT_FALSE(canConnectUnix(path, true));
}

TEST_F(RealConnector, ReachesAnAbstractName) {
  const std::string name = (dir_ / "abstract-X0").string();
  Listener listener(name, true);
  ASSERT_TRUE(listener.bound());
  EXPECT_TRUE(canConnectUnix(name, true));
  EXPECT_FALSE(canConnectUnix(name, false));
}

TEST_F(RealConnector, RefusesASocketNobodyListensOn) {
  const std::string path = (dir_ / "X1").string();
  Listener listener(path, false);
  ASSERT_TRUE(listener.bound());
  // Closing does not remove the socket file bind created, so the refusal checked is of a socket
  // file nobody listens on, not of a missing path.
  listener.close();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(canConnectUnix(path, false));
}

TEST_F(RealConnector, RefusesWhatIsNoSocket) {
  // A missing file, a directory, an empty path, and a path of 201 bytes, longer than sun_path
  // holds on Linux (108 bytes), must each come back false.
  EXPECT_FALSE(canConnectUnix((dir_ / "missing").string(), false));
  EXPECT_FALSE(canConnectUnix(dir_.path().string(), false));
  EXPECT_FALSE(canConnectUnix("", false));
  EXPECT_FALSE(canConnectUnix("/" + std::string(200, 'x'), false));
}

}  // namespace
}  // namespace lumivane
