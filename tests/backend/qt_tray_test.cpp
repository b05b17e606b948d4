// The status item as a desktop tray host sees it: on an X display (Xvfb) with a private session
// bus and a StatusNotifierWatcher of the test's own, the item registers itself once and
// publishes its tooltip, its picture and its menu over D-Bus; a click on a menu entry, sent
// as a tray host sends it, runs the entry's action. A test process of its own, since the
// application object decides at start-up which display and which tray it uses.
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QCoreApplication>
#include <QCursor>
#include <QThread>

#include <gtest/gtest.h>

#include "platform/qt/tray/dbus_menu.h"
#include "platform/qt/desktop_platform.h"
#include "platform/qt/no_tray_window.h"
#include "platform/qt/tray/tray_status_item.h"
#include "qt_support.h"
#include "support/leftover_processes.h"

namespace lumivane::qt::testing {

// The watcher a tray host (a panel) runs. It lives on a thread of its own: Qt asks it, with a
// blocking call from the main thread, whether a host is there before it makes its first tray
// icon.
class StatusNotifierWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

 public:
  bool isHostRegistered() const { return hostRegistered_; }
  // What the watcher says and does next; set from the watcher's own thread.
  void setHostRegistered(bool registered) { hostRegistered_ = registered; }
  void setRefusing(bool refusing) { refusing_ = refusing; }
  int protocolVersion() const { return 0; }
  QStringList registeredItems() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) {
    if (refusing_) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not now"));
    {
      std::lock_guard lock(mutex_);
      items_ << service;
    }
    // Wakes the main thread's event loop, where the test waits for the registration.
    QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  mutable std::mutex mutex_;
  QStringList items_;
  std::atomic<bool> hostRegistered_{true};
  std::atomic<bool> refusing_{false};
};

// The item's icon signal as a host receives it, relayed as a Qt signal.
class ItemSignals final : public QDBusAbstractInterface {
  Q_OBJECT

 public:
  ItemSignals(const QDBusConnection& host, const QString& service)
      : QDBusAbstractInterface(service, QStringLiteral("/StatusNotifierItem"), "org.kde.StatusNotifierItem", host,
                               nullptr) {}

 Q_SIGNALS:
  void NewIcon();
};

// Hangs until ready, so everything below is plain data.
struct Session {
  std::unique_ptr<TemporaryDirectory> directory;
  std::unique_ptr<Child> display;
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<QThread> watcherThread;
  std::unique_ptr<StatusNotifierWatcher> watcher;
  std::string skipReason;
};

Session& session() {
  static Session s;
  return s;
}

namespace {

using namespace std::chrono_literals;

int gArgc = 1;
char gProgramName[] = "qt_tray_tests";
char* gArgv[] = {gProgramName, nullptr};

class TrayEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    Session& s = session();
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      s.skipReason = "no Xvfb to run a display";
      return;
    }
    if (!PrivateBus::available()) {
      s.skipReason = "no dbus-daemon to run a private bus";
      return;
    }
    s.directory = std::make_unique<TemporaryDirectory>();
    // -displayfd: Xvfb picks a free display number and writes it on standard output.
    s.display = std::make_unique<Child>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        lumivane::Environment{{"PATH", "/usr/bin:/bin"}});
    const auto number = s.display->output().next();
    ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
    s.bus = std::make_unique<PrivateBus>(s.directory->path());
    ASSERT_FALSE(s.bus->address().empty());

    ::setenv("DISPLAY", (":" + *number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", s.bus->address().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("SESSION_MANAGER");
    s.platform = makeDesktopPlatform(gArgc, gArgv);

    s.watcher = std::make_unique<StatusNotifierWatcher>();
    s.watcherThread = std::make_unique<QThread>();
    s.watcher->moveToThread(s.watcherThread.get());
    s.watcherThread->start();
    // Registered from the watcher's own thread, where QtDBus relays its signals from.
    bool registered = false;
    const QString address = QString::fromStdString(s.bus->address());
    QMetaObject::invokeMethod(
        s.watcher.get(),
        [&] {
          QDBusConnection host = QDBusConnection::connectToBus(address, QStringLiteral("tray-host"));
          registered = host.registerObject(QStringLiteral("/StatusNotifierWatcher"), s.watcher.get(),
                                           QDBusConnection::ExportAllContents) &&
                       host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(registered);
  }

  void TearDown() override {
    Session& s = session();
    if (s.watcherThread) {
      QMetaObject::invokeMethod(
          s.watcher.get(),
          [&s] {
            QDBusConnection host(QStringLiteral("tray-host"));
            host.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            host.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
            s.watcher.release()->deleteLater();  // deleted in its own thread, as that ends
          },
          Qt::BlockingQueuedConnection);
      s.watcherThread->quit();
      s.watcherThread->wait();
    }
    s.platform.reset();
  }
};

QDBusConnection trayHost() { return QDBusConnection(QStringLiteral("tray-host")); }

// A call to the tray item, which answers from this thread's event loop: sent without
// blocking, waited for with the loop running.
QDBusMessage call(const QDBusMessage& message) {
  QDBusPendingCallWatcher pending(trayHost().asyncCall(message, 10000));
  bool finished = false;
  QObject::connect(&pending, &QDBusPendingCallWatcher::finished, [&] { finished = true; });
  spinUntil([&] { return finished; });
  return pending.reply();
}

QVariant itemProperty(const QString& service, const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierItem") << name;
  const QDBusMessage reply = call(get);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().front().value<QDBusVariant>().variant();
}

struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;  // big-endian ARGB32
};

std::vector<Pixmap> pixmaps(const QDBusArgument& argument) {
  std::vector<Pixmap> result;
  argument.beginArray();
  while (!argument.atEnd()) {
    Pixmap p;
    argument.beginStructure();
    argument >> p.width >> p.height >> p.argb;
    argument.endStructure();
    result.push_back(p);
  }
  argument.endArray();
  return result;
}

struct ToolTip {
  QString title;
  QString text;
};

ToolTip toolTip(const QVariant& value) {
  const QDBusArgument argument = value.value<QDBusArgument>();
  ToolTip tip;
  QString iconName;
  argument.beginStructure();
  argument >> iconName;
  pixmaps(argument);
  argument >> tip.title >> tip.text;
  argument.endStructure();
  return tip;
}

struct MenuEntry {
  int id = 0;
  QVariantMap properties;
  std::vector<MenuEntry> children;
};

MenuEntry menuEntry(const QDBusArgument& argument) {
  MenuEntry entry;
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    entry.children.push_back(menuEntry(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return entry;
}

std::optional<MenuEntry> menuLayout(const QString& service, const QString& menuPath) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                    QStringLiteral("GetLayout"));
  get << 0 << -1 << QStringList();
  const QDBusMessage reply = call(get);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return std::nullopt;
  return menuEntry(reply.arguments().at(1).value<QDBusArgument>());
}

void click(const QString& service, const QString& menuPath, int id) {
  QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                      QStringLiteral("Event"));
  event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
  call(event);
}

// What a tray host draws for a menu label: '_' marks the next character as a mnemonic and is
// not drawn, "__" draws one '_'.
std::string drawnLabel(const MenuEntry& entry) {
  const QString label = entry.properties.value(QStringLiteral("label")).toString();
  QString drawn;
  for (qsizetype i = 0; i < label.size(); ++i) {
    if (label[i] == u'_') {
      ++i;
      if (i < label.size()) drawn += label[i];
      continue;
    }
    drawn += label[i];
  }
  return drawn.toStdString();
}

std::vector<std::vector<QString>> shortcut(const MenuEntry& entry) {
  std::vector<std::vector<QString>> keys;
  const QVariant value = entry.properties.value(QStringLiteral("shortcut"));
  if (!value.isValid()) return keys;
  const QDBusArgument argument = value.value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    QStringList chord;
    argument >> chord;
    keys.emplace_back(chord.begin(), chord.end());
  }
  argument.endArray();
  return keys;
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().skipReason.empty()) GTEST_SKIP() << session().skipReason;
  }
  Platform& platform() { return *session().platform; }

  // The service names the watcher has been given so far.
  static QStringList registered() { return session().watcher->registeredItems(); }
};

// Returns once everything the item sent before it answers a call made now has reached the
// watcher: the item answers from this thread's event loop, after what is queued there
// already; the bus keeps the messages of one sender in order; and the watcher takes its
// calls in order, on its own thread.
void settle(const QString& service) {
  itemProperty(service, QStringLiteral("Id"));
  QMetaObject::invokeMethod(session().watcher.get(), [] {}, Qt::BlockingQueuedConnection);
}

// The platform's own item, as the program makes it, shared by the tests of this suite: made
// and registered once, and gone when the suite ends, before the tests below make items of
// their own.
class PlatformItem : public Tray {
 protected:
  struct Shared {
    std::vector<std::string> chosen;  // the menu's commands run, in order
    std::unique_ptr<StatusItem> item;
    qsizetype before = 0;  // the registrations the watcher had been given before
    QString service;       // the name the item registered by; empty if it never did
  };

  static void SetUpTestSuite() {
    if (!session().skipReason.empty()) return;
    shared_ = std::make_unique<Shared>();
    shared_->before = registered().size();
    shared_->item = session().platform->statusItemWithLength(kSquareStatusItemLength);
    shared_->item->button()->setTitle("LV");
    shared_->item->button()->setToolTip("Lumivane tooltip");
    shared_->item->setMenu(launcherMenu(shared_->chosen));
    if (spinUntil([] { return registered().size() > shared_->before; })) shared_->service = registered().back();
  }
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    Tray::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(shared_->service.isEmpty()) << "the item never registered";
  }

  StatusItem& item() { return *shared_->item; }
  std::vector<std::string>& chosen() { return shared_->chosen; }
  const QString& service() { return shared_->service; }
  qsizetype before() { return shared_->before; }

  // The item's menu as a host reads it, and the path it reads it at.
  std::pair<QString, std::optional<MenuEntry>> menu() {
    const QString path = itemProperty(service(), QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    if (path.isEmpty()) return {path, std::nullopt};
    return {path, menuLayout(service(), path)};
  }

 private:
  static inline std::unique_ptr<Shared> shared_;
};

TEST_F(PlatformItem, RegistersOnceByItsConnectionsUniqueName) {
  // The unique name, which no host mistakes and which never changes hands; the name Qt's
  // own tray icon would take first in this process stays free.
  EXPECT_EQ(service(), QDBusConnection::sessionBus().baseService());
  EXPECT_FALSE(QDBusConnection::sessionBus()
                   .interface()
                   ->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                                             .arg(QCoreApplication::applicationPid()))
                   .value());
  settle(service());
  EXPECT_EQ(registered().size(), before() + 1);
}

TEST_F(PlatformItem, PublishesTheButtonsToolTip) {
  const ToolTip tip = toolTip(itemProperty(service(), QStringLiteral("ToolTip")));
  EXPECT_EQ(tip.title, QStringLiteral("Lumivane tooltip"));
}

TEST_F(PlatformItem, DrawsTheTitleIntoItsPictures) {
  const QVariant pictures = itemProperty(service(), QStringLiteral("IconPixmap"));
  ASSERT_TRUE(pictures.isValid());
  const std::vector<Pixmap> drawn = pixmaps(pictures.value<QDBusArgument>());
  ASSERT_FALSE(drawn.empty()) << "no picture: the title must be drawn into one";
  bool anyOpaque = false;
  for (const Pixmap& p : drawn) {
    for (qsizetype i = 0; i + 3 < p.argb.size(); i += 4) anyOpaque |= p.argb[i] != 0;
  }
  EXPECT_TRUE(anyOpaque) << "the drawn title is not all transparent";
}

TEST_F(PlatformItem, PublishesTheMenuAsAHostDrawsIt) {
  const auto [path, layout] = menu();
  ASSERT_FALSE(path.isEmpty()) << "no menu path";
  ASSERT_TRUE(layout.has_value());

  struct Shown {
    std::string label;
    bool separator;
    std::vector<std::vector<QString>> shortcut;
  };
  const std::vector<Shown> expected{{"Open Lumivane", false, {{"Control", "O"}}},
                                    {"Connect Quest\u2026", false, {}},
                                    {"", true, {}},
                                    {"Show Log", false, {}},
                                    {"Licences & Credits", false, {}},
                                    {"", true, {}},
                                    {"Quit Lumivane", false, {{"Control", "Q"}}}};
  ASSERT_EQ(layout->children.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MenuEntry& entry = layout->children[i];
    const bool separator = entry.properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator");
    EXPECT_EQ(separator, expected[i].separator) << i;
    if (separator) continue;
    EXPECT_EQ(drawnLabel(entry), expected[i].label) << i;
    EXPECT_EQ(shortcut(entry), expected[i].shortcut) << i;
    EXPECT_NE(entry.properties.value(QStringLiteral("enabled"), true).toBool(), false) << i;
  }
}

TEST_F(PlatformItem, AClickOnAMenuEntryRunsItsCommand) {
  const auto [path, layout] = menu();
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->children.size(), 7u);
  chosen().clear();
  click(service(), path, layout->children[6].id);
  click(service(), path, layout->children[3].id);
  EXPECT_TRUE(spinUntil([&] { return chosen().size() == 2; }));
  EXPECT_EQ(chosen(), (std::vector<std::string>{"Quit Lumivane", "Show Log"}));
}

TEST_F(PlatformItem, ANewPictureIsAnnouncedWithoutRegisteringTheItemAgain) {
  ItemSignals itemSignals(trayHost(), service());
  int announced = 0;
  QObject::connect(&itemSignals, &ItemSignals::NewIcon, [&] { ++announced; });
  // The host's match for the signal is in place once a call made after it is answered.
  settle(service());
  const qsizetype registrations = registered().size();

  TemporaryDirectory dir;
  QImage picture(18, 18, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "MenuIcon.png").string()), "PNG"));
  item().button()->setImage(*platform().imageWithContentsOfURL(dir / "MenuIcon.png"));
  ASSERT_TRUE(spinUntil([&] { return announced > 0; })) << "no NewIcon";
  settle(service());
  EXPECT_EQ(registered().size(), registrations);
}

// The watcher's bus name taken or given up, as a panel starting or ending does.
void setWatcherPresent(bool present) {
  QMetaObject::invokeMethod(
      session().watcher.get(),
      [present] {
        if (present) {
          trayHost().registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        } else {
          trayHost().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        }
      },
      Qt::BlockingQueuedConnection);
}

// A status item of the test's own, with a short grace period and a window of its own.
struct OwnItem {
  explicit OwnItem(std::vector<std::string>& chosen)
      : window([&closed = closeRequests] { ++closed; }),
        item(QDBusConnection::sessionBus(), window, std::chrono::milliseconds(200)) {
    item.button()->setTitle("LV");
    item.button()->setToolTip("Lumivane");
    item.setMenu(launcherMenu(chosen));
  }
  int closeRequests = 0;
  NoTrayWindow window;
  TrayStatusItem item;
};

TEST_F(Tray, WithoutAHostTheWindowStandsInUntilOneAppearsAndTheItemRegistersWithEachNewHost) {
  setWatcherPresent(false);
  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);

  // No host: after the grace period the window shows the menu's commands as buttons.
  ASSERT_TRUE(spinUntil([&] { return own.window.isVisible(); })) << "the window never showed";
  EXPECT_EQ(own.window.widget()->windowTitle(), QStringLiteral("Lumivane"));
  std::vector<std::string> titles;
  for (QPushButton* button : own.window.widget()->findChildren<QPushButton*>()) {
    // As drawn: "&&" shows one '&' (a single one would mark a mnemonic).
    titles.push_back(button->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Open Lumivane", "Connect Quest\u2026", "Show Log",
                                               "Licences & Credits", "Quit Lumivane"}));
  own.window.widget()->findChildren<QPushButton*>().front()->click();
  EXPECT_EQ(chosen, std::vector<std::string>{"Open Lumivane"});
  // Closing it asks to quit and leaves the answer to that request.
  own.window.widget()->close();
  ASSERT_TRUE(spinUntil([&] { return own.closeRequests == 1; }));
  EXPECT_TRUE(own.window.isVisible());

  // A panel starts: the item registers with it and the window goes.
  setWatcherPresent(true);
  ASSERT_TRUE(spinUntil([&] { return registered().size() == before + 1 && !own.window.isVisible(); }))
      << "registered " << registered().size() - before << " times; window visible: " << own.window.isVisible();

  // It restarts: the item registers once more, and the window, with a panel back within the
  // grace period, stays away.
  setWatcherPresent(false);
  setWatcherPresent(true);
  ASSERT_TRUE(spinUntil([&] { return registered().size() == before + 2; }));
  // By then any second registration for the same appearance would have arrived too.
  settle(registered().back());
  EXPECT_EQ(registered().size(), before + 2);
  EXPECT_FALSE(own.window.isVisible());
}

// The state under the title: the ToolTip's text as a panel reads it, and the line under the
// picture of the window that stands in where no host is.
TEST_F(Tray, TheTooltipSaysTheStateUnderTheTitleAndTheWindowShowsTheSameLine) {
  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);
  own.item.button()->setToolTipDescription("Starting the server\u2026");
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; })) << "the item never registered";
  const QString service = registered().back();

  const ToolTip starting = toolTip(itemProperty(service, QStringLiteral("ToolTip")));
  EXPECT_EQ(starting.title, QStringLiteral("Lumivane"));
  EXPECT_EQ(starting.text, QStringLiteral("Starting the server\u2026"));

  own.item.button()->setToolTipDescription("Running at http://localhost:8000");
  const ToolTip running = toolTip(itemProperty(service, QStringLiteral("ToolTip")));
  EXPECT_EQ(running.title, QStringLiteral("Lumivane"));
  EXPECT_EQ(running.text, QStringLiteral("Running at http://localhost:8000"));

  // The window's visible lines of text, and whether a label saying `text` lies under its
  // picture.
  auto windowLines = [&own] {
    QStringList lines;
    for (const QLabel* label : own.window.widget()->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty()) lines << label->text();
    }
    return lines;
  };
  auto underThePicture = [&own](const QString& text) {
    const QLabel* picture = nullptr;
    const QLabel* line = nullptr;
    for (const QLabel* label : own.window.widget()->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) picture = label;
      if (label->text() == text) line = label;
    }
    return picture && line && line->isVisible() && line->geometry().top() >= picture->geometry().bottom();
  };
  setWatcherPresent(false);
  ASSERT_TRUE(spinUntil([&] { return own.window.isVisible(); })) << "the window never showed";
  EXPECT_TRUE(underThePicture(QStringLiteral("Running at http://localhost:8000"))) << windowLines().join('|').toStdString();
  own.item.button()->setToolTipDescription("The server stopped unexpectedly");
  EXPECT_TRUE(underThePicture(QStringLiteral("The server stopped unexpectedly")));
  EXPECT_FALSE(windowLines().contains(QStringLiteral("Running at http://localhost:8000")));
  const qsizetype withState = windowLines().size();
  own.item.button()->setToolTipDescription("");
  EXPECT_EQ(windowLines().size(), withState - 1) << "an empty state still shows a line";
  setWatcherPresent(true);
  ASSERT_TRUE(spinUntil([&] { return !own.window.isVisible(); }));
}

// What the test's watcher says of its hosts and does with registrations from now on. A
// change of host is announced with the watcher's signal, as a panel's tray announces itself.
void setWatcher(bool hostRegistered, bool refusing) {
  StatusNotifierWatcher* watcher = session().watcher.get();
  QMetaObject::invokeMethod(
      watcher,
      [watcher, hostRegistered, refusing] {
        const bool changed = watcher->isHostRegistered() != hostRegistered;
        watcher->setHostRegistered(hostRegistered);
        watcher->setRefusing(refusing);
        if (changed && hostRegistered) Q_EMIT watcher->StatusNotifierHostRegistered();
        if (changed && !hostRegistered) Q_EMIT watcher->StatusNotifierHostUnregistered();
      },
      Qt::BlockingQueuedConnection);
}

// Each watcher's word on its own: the item counts as shown only where a host is registered
// and the registration was accepted; elsewhere the window comes after the grace period.
TEST_F(Tray, TheWindowComesWhereTheWatcherHasNoHostOrRefusesTheItem) {
  struct Case {
    const char* watcher;
    bool hostRegistered;
    bool refusing;
    bool windowExpected;
  };
  const std::vector<Case> cases{
      {"a host, the item accepted", true, false, false},
      {"no host, the item accepted", false, false, true},
      {"a host, the item refused", true, true, true},
  };
  setWatcherPresent(true);
  for (const Case& c : cases) {
    setWatcher(c.hostRegistered, c.refusing);
    std::vector<std::string> chosen;
    const auto before = registered().size();
    OwnItem own(chosen);
    ASSERT_TRUE(spinUntil([&] { return registered().size() > before; })) << c.watcher;
    if (c.windowExpected) {
      EXPECT_TRUE(spinUntil([&] { return own.window.isVisible(); })) << c.watcher;
    } else {
      // The grace period ran while the answer was awaited; once it runs no more (stopped
      // by the answer, or over), the window has come or will not.
      EXPECT_TRUE(spinUntil([&] { return !own.item.waitingForHost(); })) << c.watcher;
      EXPECT_FALSE(own.window.isVisible()) << c.watcher;
    }
  }
  setWatcher(true, false);
}

TEST_F(Tray, AHostThatRegistersLaterTakesOverFromTheWindowAndItsLeavingBringsItBack) {
  setWatcherPresent(true);
  setWatcher(false, false);
  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; }));
  ASSERT_TRUE(spinUntil([&] { return own.window.isVisible(); })) << "no window with a hostless watcher";

  setWatcher(true, false);
  EXPECT_TRUE(spinUntil([&] { return !own.window.isVisible(); })) << "the host did not take over";
  // The registration stands: the item is not offered again for a host of the same watcher.
  EXPECT_EQ(registered().size(), before + 1);

  setWatcher(false, false);
  EXPECT_TRUE(spinUntil([&] { return own.window.isVisible(); })) << "no window once the host left";
  setWatcher(true, false);
}

QDBusMessage menuCall(const QString& service, const QString& method, const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                        QStringLiteral("com.canonical.dbusmenu"), method);
  message.setArguments(arguments);
  return call(message);
}

QVariant clickedEvent(int id) {
  QDBusArgument events;
  events.beginArray(QMetaType::fromType<DBusMenuEvent>());
  events.beginStructure();
  events << id << QStringLiteral("clicked") << QDBusVariant(0) << 0u;
  events.endStructure();
  events.endArray();
  return QVariant::fromValue(events);
}

const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// Calls a host, or any other program on the session bus, may send: each is answered, with
// the value a host expects or an error, and none runs a command.
TEST_F(Tray, EveryMenuCallIsAnsweredAndAnIdThatNamesNoEntryIsRefused) {
  setWatcherPresent(true);
  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; }));
  const QString service = registered().back();
  const auto layout = menuLayout(service, QStringLiteral("/MenuBar"));
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->children.size(), 7u);
  const int open = layout->children[0].id;
  const int separator = layout->children[2].id;
  const int missing = layout->children.back().id + 1000;

  struct Case {
    const char* what;
    QString method;
    QVariantList arguments;
    QString error;    // empty: a reply is expected
    QVariant answer;  // the reply's first value, when checked
  };
  const std::vector<Case> cases{
      {"visible, left out at its default", "GetProperty", {open, QStringLiteral("visible")}, {}, true},
      {"enabled, left out at its default", "GetProperty", {open, QStringLiteral("enabled")}, {}, true},
      {"type, left out at its default", "GetProperty", {open, QStringLiteral("type")}, {}, QStringLiteral("standard")},
      {"a separator's type", "GetProperty", {separator, QStringLiteral("type")}, {}, QStringLiteral("separator")},
      {"a label", "GetProperty", {open, QStringLiteral("label")}, {}, QStringLiteral("Open Lumivane")},
      {"the root's visible", "GetProperty", {0, QStringLiteral("visible")}, {}, true},
      {"a property no menu has", "GetProperty", {open, QStringLiteral("no-such-property")}, kInvalidArgs, {}},
      {"a property of no entry", "GetProperty", {missing, QStringLiteral("visible")}, kInvalidArgs, {}},
      {"a negative id", "GetProperty", {-1, QStringLiteral("enabled")}, kInvalidArgs, {}},
      {"the layout below no entry", "GetLayout", {99, -1, QStringList()}, kInvalidArgs, {}},
      {"the layout below the lowest id", "GetLayout", {INT_MIN, 1, QStringList()}, kInvalidArgs, {}},
      {"the layout below an entry", "GetLayout", {open, 5, QStringList()}, {}, {}},
      {"the layout at the lowest depth", "GetLayout", {0, INT_MIN, QStringList()}, {}, {}},
      {"a click on no entry", "Event", {missing, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}, kInvalidArgs, {}},
      {"a click on a separator", "Event", {separator, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}, {}, {}},
      {"an event of no known kind", "Event", {open, QStringLiteral("no-such-event"), QVariant::fromValue(QDBusVariant(QStringLiteral("x"))), UINT_MAX}, {}, {}},
      {"a group of clicks on no entry", "EventGroup", {clickedEvent(missing)}, kInvalidArgs, {}},
      {"about to show no entry", "AboutToShow", {missing}, kInvalidArgs, {}},
      {"properties of no entry", "GetGroupProperties", {QVariant::fromValue(QList<int>{missing}), QStringList()}, {}, {}},
  };
  for (const Case& c : cases) {
    const QDBusMessage reply = menuCall(service, c.method, c.arguments);
    if (c.error.isEmpty()) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.what << ": " << reply.errorMessage().toStdString();
      if (c.answer.isValid() && !reply.arguments().isEmpty()) {
        EXPECT_EQ(reply.arguments().front().value<QDBusVariant>().variant(), c.answer) << c.what;
      }
    } else {
      EXPECT_EQ(reply.errorName(), c.error) << c.what;
    }
  }
  // What the ids that name no entry leave out of a group is left out; the rest is answered.
  const QDBusMessage shown =
      menuCall(service, QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{open, missing})});
  ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage);
  ASSERT_EQ(shown.arguments().size(), 2);
  EXPECT_EQ(qdbus_cast<QList<int>>(shown.arguments().at(1)), QList<int>{missing});
  const QDBusMessage about = menuCall(service, QStringLiteral("AboutToShow"), {0});
  ASSERT_EQ(about.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(about.arguments().front().toBool(), false);

  // The item answers still, and no command ran: a click on "Show Log" runs after any that
  // the calls above started.
  EXPECT_EQ(itemProperty(service, QStringLiteral("Id")).toString(), QStringLiteral("io.lumivane.Launcher"));
  click(service, QStringLiteral("/MenuBar"), layout->children[3].id);
  ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"Show Log"});
}

TEST_F(Tray, AMenuGivenAgainGetsNewIdsAndAClickOnAnOldOneDoesNothing) {
  setWatcherPresent(true);
  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; }));
  const QString service = registered().back();
  const auto first = menuLayout(service, QStringLiteral("/MenuBar"));
  ASSERT_TRUE(first.has_value());

  own.item.setMenu(launcherMenu(chosen));
  const auto second = menuLayout(service, QStringLiteral("/MenuBar"));
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->children.size(), first->children.size());
  for (const MenuEntry& old : first->children) {
    for (const MenuEntry& now : second->children) EXPECT_NE(old.id, now.id) << "id " << old.id << " used again";
  }

  // "Quit Lumivane" of the first layout: refused, and nothing runs.
  const QDBusMessage stale = menuCall(service, QStringLiteral("Event"),
                                      {first->children[6].id, QStringLiteral("clicked"),
                                       QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_EQ(stale.errorName(), kInvalidArgs);
  // "Show Log" of the new one runs; by the time it has, the stale click would have too.
  click(service, QStringLiteral("/MenuBar"), second->children[3].id);
  ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"Show Log"});
}

TEST_F(Tray, EveryClickThePanelPassesOnOpensTheOneMenu) {
  setWatcherPresent(true);
  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; }));
  const QString service = registered().back();
  EXPECT_EQ(itemProperty(service, QStringLiteral("ItemIsMenu")).toBool(), true);
  EXPECT_EQ(itemProperty(service, QStringLiteral("Id")).toString(), QStringLiteral("io.lumivane.Launcher"));
  // With a host showing the item, the stand-in window is never made.
  EXPECT_EQ(own.window.widget(), nullptr);

  // The menu opens at the pointer, not at the point the panel sends, whose unit panels do
  // not agree on.
  const QPoint pointer(100, 80);
  QCursor::setPos(pointer);
  ASSERT_TRUE(spinUntil([&] { return QCursor::pos() == pointer; }));
  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    QDBusMessage click = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                        QStringLiteral("org.kde.StatusNotifierItem"),
                                                        QString::fromLatin1(method));
    click << 40 << 30;
    EXPECT_EQ(call(click).type(), QDBusMessage::ReplyMessage) << method;
    ASSERT_TRUE(spinUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
        << method << " showed no menu";
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_EQ(menu->actions().size(), 7) << method;
    EXPECT_EQ(menu->pos(), pointer) << method;
    menu->actions().front()->trigger();
    menu->hide();
  }
  EXPECT_EQ(chosen, (std::vector<std::string>(3, "Open Lumivane")));
}

// A checkable entry shows what its state reads wherever it is drawn: in the published menu
// after every choice (whether the action changed the state or not) and whenever a host is
// about to show the menu, in the own menu as it opens, and in the window as a check box.
TEST_F(Tray, ACheckableEntryShowsWhatItsStateReadsWhereverItIsDrawn) {
  setWatcherPresent(true);
  bool on = false;
  bool actionWorks = true;
  int chosen = 0;
  Menu menu;
  menu.addItem("Start at Login", "", 's');
  menu.addItem("Quit Lumivane", "q");
  menu.itemArray()[0].action = [&] {
    ++chosen;
    if (actionWorks) on = !on;
  };
  menu.itemArray()[0].checked = [&] { return on; };
  menu.itemArray()[1].action = [] {};
  const auto before = registered().size();
  NoTrayWindow window([] {});
  TrayStatusItem item(QDBusConnection::sessionBus(), window, std::chrono::milliseconds(200));
  item.button()->setTitle("LV");
  item.setMenu(menu);
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; }));
  const QString service = registered().back();
  const QString path = QStringLiteral("/MenuBar");

  // The published entry's (toggle-type, toggle-state), read as a host reads the layout.
  const auto published = [&](std::size_t index) {
    const auto layout = menuLayout(service, path);
    if (!layout || layout->children.size() <= index) return std::make_pair(QStringLiteral("?"), -2);
    const QVariantMap& properties = layout->children[index].properties;
    return std::make_pair(properties.value(QStringLiteral("toggle-type")).toString(),
                          properties.value(QStringLiteral("toggle-state"), -1).toInt());
  };
  EXPECT_EQ(published(0), std::make_pair(QStringLiteral("checkmark"), 0));
  EXPECT_EQ(published(1), std::make_pair(QString(), -1));
  const int id = menuLayout(service, path)->children[0].id;

  click(service, path, id);
  ASSERT_TRUE(spinUntil([&] { return chosen == 1; }));
  EXPECT_EQ(published(0).second, 1);
  actionWorks = false;  // the next choice fails: the state stays
  click(service, path, id);
  ASSERT_TRUE(spinUntil([&] { return chosen == 2; }));
  EXPECT_EQ(published(0).second, 1);

  // Changed by another hand: the layout keeps what was shown until a host is about to show
  // the menu, which then hears that it must update.
  on = false;
  EXPECT_EQ(published(0).second, 1);
  const QDBusMessage about = menuCall(service, QStringLiteral("AboutToShow"), {0});
  ASSERT_EQ(about.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(about.arguments().front().toBool(), true);
  EXPECT_EQ(published(0).second, 0);
  EXPECT_EQ(menuCall(service, QStringLiteral("AboutToShow"), {0}).arguments().front().toBool(), false);

  // The own menu, opened as a panel asks: the action is checked as the state reads then.
  on = true;
  QDBusMessage activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                         QStringLiteral("org.kde.StatusNotifierItem"),
                                                         QStringLiteral("Activate"));
  activate << 40 << 30;
  EXPECT_EQ(call(activate).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(spinUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  auto* own = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_EQ(own->actions().size(), 2);
  EXPECT_TRUE(own->actions()[0]->isCheckable());
  EXPECT_TRUE(own->actions()[0]->isChecked());
  EXPECT_FALSE(own->actions()[1]->isCheckable());
  own->hide();

  // The window: a check box, set as the state reads when the window is presented and after
  // each click, whatever the click itself would have left.
  on = false;
  window.present();
  auto* box = window.widget()->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Start at Login"));
  EXPECT_FALSE(box->isChecked());
  box->click();  // the action fails
  EXPECT_EQ(chosen, 3);
  EXPECT_FALSE(box->isChecked());
  actionWorks = true;
  box->click();
  EXPECT_EQ(chosen, 4);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(published(0).second, 1);
  window.hide();
}

TEST_F(Tray, TheSymbolicIconIsPublishedByNameBesideThePixmapsWhereTheBundleHasIt) {
  setWatcherPresent(true);
  TemporaryDirectory dir;
  const auto share = dir / "share";
  std::filesystem::create_directories(share / "lumivane");
  std::filesystem::create_directories(share / "icons" / "hicolor" / "symbolic" / "apps");
  QImage mask(18, 18, QImage::Format_ARGB32);
  mask.fill(Qt::black);
  ASSERT_TRUE(mask.save(QString::fromStdString((share / "lumivane" / "MenuIcon.png").string()), "PNG"));
  const auto svg = share / "icons" / "hicolor" / "symbolic" / "apps" / "io.lumivane.Launcher-symbolic.svg";
  writeFile(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"/>");
  const QString icons = QString::fromStdString(std::filesystem::canonical(share / "icons").string());

  std::vector<std::string> chosen;
  const auto before = registered().size();
  OwnItem own(chosen);
  ASSERT_TRUE(spinUntil([&] { return registered().size() > before; }));
  const QString service = registered().back();
  // The title alone: pictures only.
  EXPECT_EQ(itemProperty(service, QStringLiteral("IconName")).toString(), QString());

  const struct {
    const char* name;
    bool withIcon;
    QString iconName;
    QString themePath;
  } cases[] = {
      {"the bundle has the icon", true, QStringLiteral("io.lumivane.Launcher-symbolic"), icons},
      {"its file is gone", false, QString(), QString()},
  };
  for (const auto& c : cases) {
    if (!c.withIcon) std::filesystem::remove(svg);
    auto image = platform().imageWithContentsOfURL(share / "lumivane" / "MenuIcon.png");
    ASSERT_TRUE(image.has_value()) << c.name;
    image->setTemplate(true);
    own.item.button()->setImage(std::move(*image));
    EXPECT_EQ(itemProperty(service, QStringLiteral("IconName")).toString(), c.iconName) << c.name;
    EXPECT_EQ(itemProperty(service, QStringLiteral("IconThemePath")).toString(), c.themePath) << c.name;
    // The pixmaps stay, for hosts that do not find or recolour the name.
    const QVariant pictures = itemProperty(service, QStringLiteral("IconPixmap"));
    ASSERT_TRUE(pictures.isValid()) << c.name;
    EXPECT_FALSE(pixmaps(pictures.value<QDBusArgument>()).empty()) << c.name;
  }
}

}  // namespace
}  // namespace lumivane::qt::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before the environment starts its display and bus: those are there for every test.
  lumivane::tests::LeftoverProcessCheck::install();
  ::testing::AddGlobalTestEnvironment(new lumivane::qt::testing::TrayEnvironment);
  return RUN_ALL_TESTS();
}

#include "qt_tray_test.moc"
