// The one object that holds all of the launcher's state and behaviour. The platform calls it
// on the main thread: the three application events, the menu actions, and the work that the
// launcher's own callbacks post back to the main queue. Its methods are implemented beside
// the subsystem they belong to (src/supervision, src/menubar); the state lives here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "supervision/server_state.h"

namespace lumivane {

// The served application's port, and the base of every page address opened in the browser
// (no trailing slash).
extern const std::int64_t port;
extern const std::string base;

// The hand-off file is read whole on the main thread; a larger one is treated as unreadable.
inline constexpr std::size_t kHandOffFileMaxBytes = 64 * 1024;

// Must be owned by a std::shared_ptr: the child's termination handler holds it weakly.
class Launcher final : public ApplicationDelegate, public std::enable_shared_from_this<Launcher> {
 public:
  // `noBrowser`: the launch opens no page of its own (neither when the server first answers
  // nor when one already runs); every page the user asks for opens as usual.
  explicit Launcher(Platform& platform, bool noBrowser = false);
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  void applicationDidFinishLaunching() override;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  TerminateReply applicationShouldTerminate() override;

 private:
  // Menu actions, reached through the status item's menu.
  void openMain();
  void openPairing();
  void openCredits();
  void showLog();
  void quit();
  // Writes the autostart entry when there is none, removes it when there is one.
  void toggleStartAtLogin();

  void buildMenu();
  void open(const std::string& path);
  void startServer();
  void serverAnswers(std::function<void(bool)> answer);
  void waitForServer(MonotonicTime until);
  void serverEnded(std::int32_t status);

  // Per-user paths, computed at the first read and then kept.
  const std::filesystem::path& appHome();
  const std::filesystem::path& logURL();

  // Says the server's new state under the status item's title, when it differs.
  void setServerState(ServerState next);
  // Once the slow-start alert has been shown nothing watches the server; when the user turns
  // to it, one probe finds out whether it has come up meanwhile.
  void lookAgainIfStillStarting();
  // The user's autostart entry, and whether it is there (a file or link, not a directory).
  // Empty when the platform knows no folder for it.
  std::optional<std::filesystem::path> autostartEntry();
  bool startsAtLogin();
  // The text of the desktop entry installed with this Lumivane, if there is one.
  std::optional<std::string> installedDesktopEntry();

  // Brings the application to the front, then runs the alert modally.
  int runAlert(const Alert& alert);

  // What to tell the user when another user's program listens on the served application's
  // port at an address the browser may reach; empty when every listener is the user's own.
  std::optional<std::string> foreignListenerOnPort();
  // Checked before every page is opened: false, after an alert, when the browser could reach
  // another user's program.
  bool mayOpenPages();

  Platform& platform;
  std::unique_ptr<StatusItem> item;
  std::shared_ptr<Process> server;
  bool quitting = false;
  bool opened = false;
  ServerState serverState = ServerState::Unknown;
  const bool noBrowser;
  const std::filesystem::path resources;
  FileManager& fm;
  std::optional<std::filesystem::path> storedAppHome;
  std::optional<std::filesystem::path> storedLogURL;
};

}  // namespace lumivane
