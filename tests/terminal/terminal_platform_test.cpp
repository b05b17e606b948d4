// The terminal platform's workspace and alerts where nobody sits at a terminal: what it
// prints on standard error, what it refuses, and what it hands to the browser.
#include "platform/terminal/terminal_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"

namespace lumivane {
namespace {

// Points a descriptor elsewhere for a while.
class Redirect {
 public:
  // Flushing every C stream first sends output buffered so far to the old target, not into the
  // file. The original descriptor is kept as a duplicate so the destructor can put it back. A
  // created file gets mode 0600.
  Redirect(int fd, const std::filesystem::path& target, int flags) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd);
    const int opened = ::open(target.c_str(), flags, 0600);
    ::dup2(opened, fd);
    ::close(opened);
  }
  ~Redirect() {
    // Flushed again so what was written during the redirect reaches the file before the descriptor
    // is restored.
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TerminalPlatform : public testing::Test {
 protected:
  // argc and argv are static so they stay valid for as long as the platform might use them. The
  // released platform is never deleted and serves every test in the suite.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "terminal_tests";
    static char* argv[] = {name, nullptr};
    platform_ = makeTerminalPlatform(argc, argv).release();
  }

  // What `call` wrote on standard error.
  template <typename Call>
  std::string stderrOf(Call call) {
    const auto file = dir_ / "stderr";
    {
      // The inner block ends the redirect before the file is read, so its flush and restore have
      // happened by then.
      Redirect err(STDERR_FILENO, file, O_WRONLY | O_CREAT | O_TRUNC);
      call();
    }
    return readAll(file);
  }

  // What a browser named in $BROWSER was given while `open` ran: its arguments, a line each.
  // The browser writes them into a FIFO; a write end of our own keeps the read end from
  // reporting a hang-up before the browser opens it.
  std::string argumentsOfBrowser(const std::function<void()>& open) {
    const auto fifo = dir_ / "opened";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open before any writer exists. The keeper's open then does not
    // block, since a reader is already there.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keeper = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    EXPECT_GE(keeper, 0);
    const auto browser = dir_ / "browser";
    {
      std::ofstream script(browser);
      // The script writes each argument it gets on a line of its own into the FIFO; the FIFO path
      // is single-quoted in the script.
      script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fifo.string() << "'\n";
    }
    // Makes the script executable for its owner.
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ::setenv("BROWSER", browser.c_str(), 1);
    open();
    ::unsetenv("BROWSER");

    std::string opened;
    // Reads until a whole line has come, with each wait bounded at 20 seconds. On a timeout the
    // failure is recorded and whatever arrived is returned.
    while (opened.find('\n') == std::string::npos) {
      pollfd ready{reader, POLLIN, 0};
      if (::poll(&ready, 1, 20000) <= 0) {
        ADD_FAILURE() << "the browser was never started";
        break;
      }
      char bytes[512];
      const ssize_t count = ::read(reader, bytes, sizeof bytes);
      if (count > 0) opened.append(bytes, static_cast<std::size_t>(count));
    }
    ::close(keeper);
    ::close(reader);
    return opened;
  }

  static Platform* platform_;
  tests::TemporaryDirectory dir_{"lumivane-term"};
};

Platform* TerminalPlatform::platform_ = nullptr;

struct UrlCase {
  const char* url;
  bool handedOn;
};

TEST_F(TerminalPlatform, PrintsOnlyWebPagesForTheUser) {
  ::unsetenv("BROWSER");
  // Only http and https, whatever the case of the scheme, with a host and no space, are handed on
  // and printed. Everything else is refused with nothing printed. BROWSER is unset, so printing is
  // all that happens.
  const UrlCase cases[] = {
      {"http://localhost:8000/login?token=abc&next=/", true},
      {"https://example.org/credits", true},
      {"HTTP://localhost:8000/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"localhost:8000", false},
      {"http://exa mple.org/", false},
      {"", false},
  };
  for (const UrlCase& c : cases) {
    // Starts opposite to the expectation, so a lambda that never ran cannot pass.
    bool handedOn = !c.handedOn;
    const std::string printed = stderrOf([&] { handedOn = platform_->openURL(c.url); });
    EXPECT_EQ(handedOn, c.handedOn) << c.url;
    EXPECT_EQ(printed, c.handedOn ? "Open " + std::string(c.url) + " in your browser\n" : "") << c.url;
  }
}

TEST_F(TerminalPlatform, HandsThePageToTheNamedBrowser) {
  const std::string url = "http://localhost:8000/login?token=abc&next=/";
  EXPECT_EQ(argumentsOfBrowser([&] { EXPECT_TRUE(platform_->openURL(url)); }), url + "\n");
}

TEST_F(TerminalPlatform, HandsTheSignInLinkToTheNamedBrowserAsAPrivatePage) {
  const auto runtime = dir_ / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string url = "http://localhost:8000/login?token=abc&next=/";
  const std::string opened = argumentsOfBrowser([&] { EXPECT_TRUE(platform_->openSecretURL(url)); });
  ::unsetenv("XDG_RUNTIME_DIR");

  const std::string prefix = "file://" + (runtime / "lumivane").string() + "/";
  ASSERT_EQ(opened.rfind(prefix, 0), 0u) << opened;
  EXPECT_EQ(opened.find("token"), std::string::npos) << opened;
  const std::filesystem::path page = opened.substr(std::string("file://").size(), opened.size() - 8);
  // The page carries the full link, with its ampersand written as &amp;, while the browser's
  // argument names only the file.
  EXPECT_NE(readAll(page).find("<a href=\"http://localhost:8000/login?token=abc&amp;next=/\">"), std::string::npos)
      << readAll(page);
}

TEST_F(TerminalPlatform, RevealPrintsThePaths) {
  const std::string printed = stderrOf([&] {
    platform_->activateFileViewerSelectingURLs({"/home/u/.local/state/Logs/Lumivane/lumivane.log"});
  });
  EXPECT_EQ(printed, "Log: /home/u/.local/state/Logs/Lumivane/lumivane.log\n");
}

TEST_F(TerminalPlatform, AlertWithoutATerminalIsDismissed) {
  Alert alert;
  alert.messageText = "Lumivane stopped unexpectedly";
  alert.informativeText = "Your videos are safe.";
  alert.buttons = {"Start Again", "Show Log", "Quit"};
  int result = 0;
  const std::string printed = stderrOf([&] {
    // Standard input reads from /dev/null inside the standard-error redirect. The result must then
    // be none of the three button codes.
    Redirect in(STDIN_FILENO, "/dev/null", O_RDONLY);
    result = platform_->runModal(alert);
  });
  EXPECT_NE(result, kAlertFirstButtonReturn);
  EXPECT_NE(result, kAlertSecondButtonReturn);
  EXPECT_NE(result, kAlertThirdButtonReturn);
  EXPECT_EQ(printed,
            "\nLumivane stopped unexpectedly\nYour videos are safe.\n"
            "(no terminal to answer on: dismissed)\n");
}

}  // namespace
}  // namespace lumivane
