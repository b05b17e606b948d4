// The warnings display loss is recognised by, against the Qt installed here: each must still
// be written, word for word, in the library of the display plugin that gives it, so that a
// Qt upgrade that rewords one fails here rather than leaving the server running when a
// display goes.
#include <string>
#include <vector>

#include <QFile>
#include <QLibraryInfo>

#include <gtest/gtest.h>

#include "platform/qt/display_loss.h"

namespace lumivane::qt::testing {
namespace {

struct Source {
  const char* plugin;   // the display plugin, in Qt's plugins/platforms
  const char* library;  // the library of Qt's that holds its connection code
  std::vector<std::string> messages;
};

QByteArray contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

TEST(DisplayLoss, EachRecognisedWarningIsOneTheInstalledDisplayPluginsGive) {
  const std::vector<Source> sources{
      {"libqxcb.so", "libQt6XcbQpa.so.6", {"The X11 connection broke"}},
      {"libqwayland-generic.so", "libQt6WaylandClient.so.6",
       {"The Wayland connection broke", "The Wayland connection experienced a fatal error"}},
  };
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/");
  const QString libraries = QLibraryInfo::path(QLibraryInfo::LibrariesPath) + u'/';
  std::vector<std::string> found;
  for (const Source& source : sources) {
    ASSERT_TRUE(QFile::exists(plugins + QLatin1String(source.plugin))) << source.plugin << " is not installed";
    const QByteArray library = contents(libraries + QLatin1String(source.library));
    ASSERT_FALSE(library.isEmpty()) << source.library << " cannot be read";
    for (const std::string& message : source.messages) {
      EXPECT_TRUE(library.contains(QByteArray::fromStdString(message))) << source.library << ": " << message;
      found.push_back(message);
    }
  }
  // Every message recognised has a source above, and each is recognised as a loss.
  std::vector<std::string> recognised;
  for (const char* message : displayLossMessages()) {
    recognised.emplace_back(message);
    EXPECT_TRUE(isDisplayLoss(QtWarningMsg, QString::fromLatin1(message) + QStringLiteral(" (error 1)")));
    EXPECT_FALSE(isDisplayLoss(QtDebugMsg, QString::fromLatin1(message)));
  }
  EXPECT_EQ(recognised, found);
}

}  // namespace
}  // namespace lumivane::qt::testing
