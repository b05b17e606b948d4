// See web_browsers.h.
#include "platform/qt/web_browsers.h"

#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/posix/web_browser.h"

namespace lumivane::qt {

namespace {

// The first element is the program and the rest are its arguments, each passed to QProcess as one
// argument with no shell in between.
bool startDetached(const std::vector<std::string>& command) {
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  return QProcess::startDetached(QString::fromStdString(command.front()), arguments);
}

}  // namespace

// Commands are tried in order; a later one runs only when every earlier one failed to start. An
// empty list gives false.
bool startBrowserCommands(const std::string& browserVariable, const std::string& url) {
  for (const auto& command : posix::browserCommands(browserVariable, url)) {
    if (startDetached(command)) return true;
  }
  return false;
}

// When posix::entryCommand yields no command, nothing is started and the result is false.
bool startEntryCommand(const std::string& commandLine, const std::string& url) {
  const auto command = posix::entryCommand(commandLine, url);
  return command && startDetached(*command);
}

}  // namespace lumivane::qt
