// One instance per session, with processes of the test program: a later start hands a
// reopen request to the first (or, asking nothing, only finds it answering) and ends with
// status 0 without launching; after the first is killed with SIGKILL the next start launches
// at once. With a session bus and without one; and without the guard, said once, when the
// instance's object cannot be served on the bus.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>

#include <gtest/gtest.h>

#include "platform/qt/single_instance.h"
#include "qt_support.h"

namespace lumivane::qt::testing {
namespace {

using namespace std::chrono_literals;

struct InstanceCase {
  const char* name;
  bool withBus;
};

// Names the case in test listings.
inline void PrintTo(const InstanceCase& c, std::ostream* os) { *os << c.name; }

class SingleInstance : public ::testing::TestWithParam<InstanceCase> {
 protected:
  void SetUp() override {
    runtime_ = dir_ / "run";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::string address = "unix:path=" + (dir_ / "no-bus").string();
    if (GetParam().withBus) {
      if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
      bus_.emplace(dir_.path());
      ASSERT_FALSE(bus_->address().empty());
      address = bus_->address();
    }
    environment_ = {{"PATH", "/usr/bin:/bin"},
                    {"HOME", dir_.path().string()},
                    {"XDG_RUNTIME_DIR", runtime_.string()},
                    {"QT_QPA_PLATFORM", "offscreen"},
                    {"DBUS_SESSION_BUS_ADDRESS", address}};
  }

  std::unique_ptr<Child> start(std::vector<std::string> arguments = {}) {
    return std::make_unique<Child>(LUMIVANE_QT_TEST_APP, std::move(arguments), environment_);
  }

  static bool launched(Child& app, std::chrono::milliseconds patience = kPatience) {
    const auto line = app.output().next(patience);
    return line && line->rfind("launched ", 0) == 0;
  }

  // Starts a later instance with `arguments` and checks that it ends with `exitStatus`
  // without launching.
  void expectLaterInstanceEndsWith(std::vector<std::string> arguments, int exitStatus) {
    auto later = start(std::move(arguments));
    ASSERT_TRUE(later->started());
    const auto status = later->waitForExit();
    ASSERT_TRUE(status.has_value()) << "the later instance did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == exitStatus)
        << "wait status " << *status;
    // Neither launched nor back from run(): it ended inside.
    EXPECT_EQ(later->output().rest(), std::vector<std::string>{});
  }

  // Starts a later instance and checks that it hands over and ends without launching.
  void expectHandOverTo(Child& first) {
    expectLaterInstanceEndsWith({}, 0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(first.output().next(), "reopen");
  }

  TemporaryDirectory dir_;
  std::filesystem::path runtime_;
  std::optional<PrivateBus> bus_;
  Environment environment_;
};

TEST_P(SingleInstance, ALaterInstanceHandsReopenToTheFirstAndEnds) {
  auto first = start();
  ASSERT_TRUE(launched(*first));
  expectHandOverTo(*first);
  expectHandOverTo(*first);
  // The bus-less way leaves its lock file; with a bus, nothing is written.
  EXPECT_EQ(std::filesystem::exists(runtime_ / "lumivane.lock"), !GetParam().withBus);
}

TEST_P(SingleInstance, ALaterInstanceAskingNothingEndsAndTheFirstHearsNothing) {
  auto first = start();
  ASSERT_TRUE(launched(*first));
  expectLaterInstanceEndsWith({"--ask-nothing"}, 0);
  // A later plain start is the barrier: its request is the first one's only one.
  expectHandOverTo(*first);
  first->signal(SIGTERM);
  ASSERT_TRUE(first->waitForExit().has_value());
  EXPECT_EQ(first->output().rest(), (std::vector<std::string>{"terminate", "answered"}));
}

TEST_P(SingleInstance, AfterTheFirstIsKilledTheNextStartLaunchesAtOnce) {
  auto first = start();
  ASSERT_TRUE(launched(*first));
  first->signal(SIGKILL);
  ASSERT_TRUE(first->waitForExit().has_value());
  if (!GetParam().withBus) {
    // What the killed instance left behind: the next start must not be fooled by it.
    EXPECT_TRUE(std::filesystem::exists(runtime_ / "lumivane.sock"));
  }

  const auto started = std::chrono::steady_clock::now();
  auto next = start();
  ASSERT_TRUE(launched(*next, 10s));
  const auto took = std::chrono::steady_clock::now() - started;
  std::printf("%s: the next instance launched %lld ms after start\n", GetParam().name,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  expectHandOverTo(*next);
}

INSTANTIATE_TEST_SUITE_P(Instances, SingleInstance,
                         ::testing::Values(InstanceCase{"SessionBus", true},
                                           InstanceCase{"NoBus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the bus-less way has a socket.
class SingleInstanceWithoutABus : public SingleInstance {};

// Without a bus, whatever stands at the socket's name when the first instance takes the lock
// is replaced by its socket, so that later starts still reach it.
TEST_P(SingleInstanceWithoutABus, SomethingElseAtTheSocketsNameDoesNotBreakTheGuard) {
  const std::filesystem::path socket = runtime_ / "lumivane.sock";
  for (const char* what : {"fifo", "file", "link"}) {
    SCOPED_TRACE(what);
    std::filesystem::remove(socket);
    if (std::string(what) == "fifo") {
      ASSERT_EQ(::mkfifo(socket.c_str(), 0600), 0);
    }
    if (std::string(what) == "file") std::ofstream(socket) << "not a socket";
    if (std::string(what) == "link") std::filesystem::create_symlink(dir_ / "elsewhere", socket);
    auto first = start();
    ASSERT_TRUE(launched(*first));
    expectHandOverTo(*first);
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForExit().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Instances, SingleInstanceWithoutABus,
                         ::testing::Values(InstanceCase{"NoBus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a bus call can go unanswered.
class SingleInstanceOnTheBus : public SingleInstance {};

// Asking nothing still asks whether the first instance answers: a stopped one holds the name
// but cannot, and the later one ends with status 1 once its call times out. (Without a bus
// the kernel takes the connection for a stopped listener, which counts as an answer.)
TEST_P(SingleInstanceOnTheBus, ALaterInstanceAskingNothingOfAFirstThatCannotAnswerEndsWithOne) {
  auto first = start();
  ASSERT_TRUE(launched(*first));
  // Stopped, it is killed with the test all the same.
  first->signal(SIGSTOP);
  expectLaterInstanceEndsWith({"--ask-nothing"}, 1);
}

INSTANTIATE_TEST_SUITE_P(Instances, SingleInstanceOnTheBus,
                         ::testing::Values(InstanceCase{"SessionBus", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A first instance played by the test: it owns the name and counts the Reopen calls, and
// answers them or fails them.
class FirstInstance : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.lumivane.Launcher")

 public:
  explicit FirstInstance(bool fails) : fails_(fails) {}
  int reopened = 0;

 public Q_SLOTS:
  void Reopen() {
    ++reopened;
    if (fails_) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not now"));
  }

 private:
  bool fails_;
};

struct HandOffCase {
  const char* name;
  bool fails;        // the first instance answers Reopen with an error
  bool asksNothing;  // the later one is started with --ask-nothing
  int exitStatus;
  int reopened;
};

inline void PrintTo(const HandOffCase& c, std::ostream* os) { *os << c.name; }

class HandOff : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOff, ALaterInstanceAsksTheNamesOwnerAndEnds) {
  if (desktopBusAddress().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  QDBusConnection connection = QDBusConnection::connectToBus(
      QString::fromStdString(desktopBusAddress()), QStringLiteral("first-instance"));
  FirstInstance first(GetParam().fails);
  ASSERT_TRUE(connection.registerObject(QStringLiteral("/io/lumivane/Launcher"), &first,
                                        QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(connection.registerService(QStringLiteral("io.lumivane.Launcher")));

  TemporaryDirectory dir;
  Child later(LUMIVANE_QT_TEST_APP,
              GetParam().asksNothing ? std::vector<std::string>{"--ask-nothing"}
                                     : std::vector<std::string>{},
              {{"PATH", "/usr/bin:/bin"},
               {"HOME", dir.path().string()},
               {"XDG_RUNTIME_DIR", dir.path().string()},
               {"QT_QPA_PLATFORM", "offscreen"},
               {"DBUS_SESSION_BUS_ADDRESS", desktopBusAddress()}});
  ASSERT_TRUE(later.started());
  // The call is answered from this thread's event loop, so wait for the exit with it running.
  const std::optional<int> status = later.waitForExitRunningEventLoop();
  ASSERT_TRUE(status.has_value()) << "the later instance did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), GetParam().exitStatus);
  EXPECT_EQ(first.reopened, GetParam().reopened);
  EXPECT_EQ(later.output().rest(), std::vector<std::string>{}) << "it must not launch";

  connection.unregisterService(QStringLiteral("io.lumivane.Launcher"));
  QDBusConnection::disconnectFromBus(QStringLiteral("first-instance"));
}

INSTANTIATE_TEST_SUITE_P(FirstInstances, HandOff,
                         ::testing::Values(HandOffCase{"Answers", false, false, 0, 1},
                                           HandOffCase{"Fails", true, false, 1, 1},
                                           // The owner's connection answers the bus's Ping
                                           // however its Reopen would fare.
                                           HandOffCase{"AskedNothing", true, true, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What this process writes to standard error while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int file = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Puts standard error back and returns what was written to it.
  std::string text() {
    restore();
    std::ifstream file(dir_ / "stderr");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  TemporaryDirectory dir_;
  int saved_;
};

// The object path is taken on this process's bus connection: requests to reopen could not
// reach this instance, so it takes no name, runs without the guard and says so once.
TEST(SingleInstanceOnBus, WithoutItsObjectPathRunsUnguardedAndSaysSoOnce) {
  if (desktopBusAddress().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  const QString path = QStringLiteral("/io/lumivane/Launcher");
  QObject squatter;
  ASSERT_TRUE(bus.registerObject(path, &squatter));

  StandardErrorCapture capture;
  qt::SingleInstance instance([] {});
  const InstanceRole role = instance.claim();
  const std::string said = capture.text();
  bus.unregisterObject(path);

  EXPECT_EQ(role, InstanceRole::Primary);
  EXPECT_FALSE(bus.interface()->isServiceRegistered(QStringLiteral("io.lumivane.Launcher")).value());
  EXPECT_NE(said.find("running without the single-instance guard"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace lumivane::qt::testing

#include "qt_instance_test.moc"
