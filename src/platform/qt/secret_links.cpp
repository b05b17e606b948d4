// See secret_links.h.
#include "platform/qt/secret_links.h"

#include <cstdio>
#include <utility>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "platform/posix/web_browser.h"

namespace lumivane::qt {

WebBrowser browserFromVariable(const std::string& value) {
  // Checked with an empty URL before any page exists; made again with the page's URL at
  // launch.
  for (const auto& command : posix::browserCommands(value, "")) {
    if (const auto kind = posix::commandConfinement(command)) {
      return {{}, "the browser in $BROWSER (" + command.front() + ") is a " + *kind +
                      ", which cannot read the runtime directory"};
    }
  }
  return {[value](const std::string& url) {
            for (const auto& command : posix::browserCommands(value, url)) {
              QStringList arguments;
              for (std::size_t i = 1; i < command.size(); ++i) {
                arguments << QString::fromStdString(command[i]);
              }
              if (QProcess::startDetached(QString::fromStdString(command.front()), arguments)) {
                return true;
              }
            }
            return false;
          },
          {}};
}

SecretLinks::SecretLinks(std::chrono::milliseconds lifetime,
                         std::function<void(const std::string&)> tell)
    : lifetime_(lifetime), tell_(std::move(tell)) {
  if (!tell_) {
    tell_ = [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stderr);
      std::fflush(stderr);
    };
  }
}

SecretLinks::~SecretLinks() { removeAll(); }

bool SecretLinks::open(const std::string& url, const WebBrowser& browser,
                       const std::optional<std::string>& runtimeDirectory,
                       const std::function<bool(const std::string&)>& direct) {
  if (!browser.unusable.empty() || !browser.launch) {
    return handOverDirectly(url, browser.unusable.empty() ? "no web browser was found" : browser.unusable,
                            direct);
  }
  const posix::WrittenPage written = pages_.write(runtimeDirectory, url);
  if (!written.path) return handOverDirectly(url, written.problem, direct);
  const std::filesystem::path page = *written.path;
  if (!browser.launch(posix::fileURL(page))) {
    removePage(page);
    return handOverDirectly(url, "the web browser could not be started", direct);
  }
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  // The page stays a while for the browser to read it; a coarse timer is fine for that.
  timer->setTimerType(Qt::CoarseTimer);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, page] { removePage(page); });
  timer->start(lifetime_);
  timers_[page] = std::move(timer);
  return true;
}

bool SecretLinks::handOverDirectly(const std::string& url, const std::string& why,
                                   const std::function<bool(const std::string&)>& direct) {
  if (!told_) {
    told_ = true;
    tell_("lumivane: the sign-in link was handed to the browser directly, in its arguments: " + why);
  }
  return direct(url);
}

void SecretLinks::removePage(const std::filesystem::path& page) {
  pages_.remove(page);
  const auto found = timers_.find(page);
  if (found == timers_.end()) return;
  // Possibly called from the timer's own signal: it goes once control is back in the loop.
  QTimer* timer = found->second.release();
  timers_.erase(found);
  timer->stop();
  timer->deleteLater();
}

void SecretLinks::removeAll() {
  pages_.removeAll();
  // Not from a timer's signal: they go at once.
  timers_.clear();
}

std::size_t SecretLinks::armedTimers() const {
  std::size_t armed = 0;
  for (const auto& [page, timer] : timers_) armed += timer->isActive() ? 1 : 0;
  return armed;
}

}  // namespace lumivane::qt
