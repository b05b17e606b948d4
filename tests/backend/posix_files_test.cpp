// What only the POSIX file manager has: user directories from the XDG variables and the
// password database, write errors of its handle, and a read-only file seen by an unprivileged
// user. The contract it shares with the fake is in file_manager_contract_test.cpp.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/files.h"
#include "posix_support.h"

namespace lumivane::posix {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::readFile;
using testing::writeFile;

TEST(XdgBaseDirectory, UsesAnAbsoluteValueOtherwiseTheDefaultUnderHome) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    fs::path expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/home/u/.local/state"},
      {"empty", "", "/home/u/.local/state"},
      {"relative", "state", "/home/u/.local/state"},
      {"dot-relative", "./state", "/home/u/.local/state"},
      {"absolute", "/var/xdg/state", "/var/xdg/state"},
  };
  for (const auto& c : cases) {
    Environment environment{{"XDG_DATA_HOME", "/elsewhere"}};
    if (c.value) environment["XDG_STATE_HOME"] = *c.value;
    EXPECT_EQ(xdgBaseDirectory(environment, "XDG_STATE_HOME", ".local/state", "/home/u"),
              c.expected)
        << c.name;
  }
}

TEST(FileManager, UserDirectoriesFollowTheEnvironment) {
  using D = SearchPathDirectory;
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const fs::path passwdHome = entry->pw_dir;
  struct Case {
    const char* name;
    Environment environment;
    D directory;
    fs::path expected;
  };
  const Case cases[] = {
      {"support from HOME", {{"HOME", "/h"}}, D::ApplicationSupport, "/h/.local/share"},
      {"library from HOME", {{"HOME", "/h"}}, D::Library, "/h/.local/state"},
      {"support from XDG", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, D::ApplicationSupport, "/d"},
      {"library from XDG", {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}}, D::Library, "/s"},
      {"no HOME", {}, D::Library, passwdHome / ".local/state"},
      {"empty HOME", {{"HOME", ""}}, D::ApplicationSupport, passwdHome / ".local/share"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeFileManager(c.environment)->urlsForDirectory(c.directory, SearchPathDomain::User),
              std::vector<fs::path>{c.expected})
        << c.name;
  }
}

TEST(DescriptorFile, ReportsWriteErrors) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  DescriptorFile handle(full);
  EXPECT_FALSE(handle.writeData("lost"));
}

// Runs `check` as an unprivileged user when this test runs as root, for whom no file is
// read-only. The result comes back as the exit status of a forked child.
bool asUnprivilegedUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped ? (check() ? 0 : 1) : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop privileges";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Root may write to any file, so the refusal of a read-only one is seen as another user. What
// else is not writable (a directory, a FIFO, a device) is in the shared contract.
TEST(FileManager, NoHandleForAReadOnlyFile) {
  TemporaryDirectory directory;
  writeFile(directory / "readonly", "keep\n", fs::perms(0444));
  fs::permissions(directory.path(), fs::perms(0755));
  const fs::path readonly = directory / "readonly";
  EXPECT_TRUE(asUnprivilegedUser([&] {
    // Readable, so the refusal is the file's mode, not a directory in the way.
    auto fm = makeFileManager({});
    return fm->contentsOfFile(readonly, 100) == "keep\n" &&
           fm->fileHandleForWritingToURL(readonly) == nullptr;
  }));
  EXPECT_EQ(readFile(readonly), "keep\n");
}

}  // namespace
}  // namespace lumivane::posix
