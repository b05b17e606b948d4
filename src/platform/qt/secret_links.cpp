// See secret_links.h.
#include "platform/qt/secret_links.h"

#include <cstdio>
#include <utility>

#include <QTimer>

namespace lumivane::qt {

SecretLinks::SecretLinks(std::function<void(const std::string&)> tell,
                         std::chrono::milliseconds lifetime)
    : lifetime_(lifetime), tell_(std::move(tell)) {
  if (!tell_) {
    tell_ = [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stderr);
      std::fflush(stderr);
    };
  }
}

SecretLinks::~SecretLinks() { removeAll(); }

bool SecretLinks::open(const std::string& url, const posix::BrowserChoice& choice,
                       const std::optional<std::string>& runtimeDirectory,
                       const StartBrowser& startPage, const StartBrowser& start) {
  const posix::WrittenPage written =
      pages_.write(posix::openPageDirectoryFor(choice, runtimeDirectory), url);
  if (!written.path) return handOverDirectly(url, written.problem, start);
  const std::filesystem::path page = *written.path;
  if (!startPage(posix::fileURL(page))) {
    removePage(page);
    return handOverDirectly(url, "the web browser could not be started", start);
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
                                   const StartBrowser& start) {
  if (!told_) {
    told_ = true;
    tell_("lumivane: the sign-in link was handed to the browser directly, in its arguments: " + why);
  }
  return start(url);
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

std::vector<std::chrono::milliseconds> SecretLinks::armedTimers() const {
  std::vector<std::chrono::milliseconds> armed;
  for (const auto& [page, timer] : timers_) {
    if (timer->isActive()) armed.push_back(timer->intervalAsDuration());
  }
  return armed;
}

}  // namespace lumivane::qt
