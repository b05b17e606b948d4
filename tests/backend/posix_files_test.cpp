// What only the POSIX file manager has: user directories from the XDG variables and the
// password database, write errors of its handle, and a read-only file seen by an unprivileged
// user. The contract it shares with the fake is in file_manager_contract_test.cpp.
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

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
      {"autostart from HOME", {{"HOME", "/h"}}, D::Autostart, "/h/.config/autostart"},
      {"autostart from XDG", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, D::Autostart, "/c/autostart"},
      {"autostart, relative XDG ignored", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}}, D::Autostart,
       "/h/.config/autostart"},
      {"applications from XDG", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, D::Applications, "/d/applications"},
      {"no HOME", {}, D::Library, passwdHome / ".local/state"},
      {"empty HOME", {{"HOME", ""}}, D::ApplicationSupport, passwdHome / ".local/share"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeFileManager(c.environment)->urlsForDirectory(c.directory, SearchPathDomain::User),
              std::vector<fs::path>{c.expected})
        << c.name;
  }
}

TEST(FileManager, LocalApplicationsFollowXdgDataDirs) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::vector<fs::path> expected;
  } cases[] = {
      {"unset", std::nullopt, {"/usr/local/share/applications", "/usr/share/applications"}},
      {"empty", "", {"/usr/local/share/applications", "/usr/share/applications"}},
      {"in order", "/b:/a/", {"/b/applications", "/a/applications"}},
      {"relative and empty parts ignored", "rel::/x", {"/x/applications"}},
  };
  for (const auto& c : cases) {
    Environment environment{{"HOME", "/h"}};
    if (c.value) environment["XDG_DATA_DIRS"] = *c.value;
    const auto found = makeFileManager(environment)->urlsForDirectory(SearchPathDirectory::Applications,
                                                                      SearchPathDomain::Local);
    std::vector<fs::path> normal;
    for (const fs::path& folder : found) normal.push_back(folder.lexically_normal());
    EXPECT_EQ(normal, c.expected) << c.name;
    // The local domain has no folders of the user's kinds.
    EXPECT_TRUE(makeFileManager(environment)->urlsForDirectory(SearchPathDirectory::Autostart, SearchPathDomain::Local).empty());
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

// Root may write into any folder, so a read-only one is seen as another user: neither a new
// entry nor the removal of one gets through, and what was there stays as it was.
TEST(FileManager, AReadOnlyFolderRefusesChangesAndSaysWhere) {
  TemporaryDirectory directory;
  const fs::path folder = directory / "autostart";
  fs::create_directory(folder);
  writeFile(folder / "old.desktop", "old\n");
  fs::permissions(directory.path(), fs::perms(0755));
  fs::permissions(folder, fs::perms(0555));
  EXPECT_TRUE(asUnprivilegedUser([&] {
    auto fm = makeFileManager({});
    return fm->replaceFileAtPath(folder / "new.desktop", "new\n", 0644) ==
               std::optional<FileError>(FileError{folder, "Permission denied"}) &&
           fm->removeItemAtPath(folder / "old.desktop") ==
               std::optional<FileError>(FileError{folder / "old.desktop", "Permission denied"});
  }));
  EXPECT_EQ(readFile(folder / "old.desktop"), "old\n");
  EXPECT_FALSE(fs::exists(folder / "new.desktop"));
}

// On a full disk the new contents cannot all be written: the old file stays whole and no
// temporary file is left. The disk is a small file system mounted, in a mount namespace of
// a forked child's own, over the test's directory.
TEST(FileManager, AFullDiskLeavesTheOldFileWhole) {
  TemporaryDirectory directory;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const fs::path disk = directory / "disk";
    fs::create_directory(disk);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("lumivane-full", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(77);
    }
    writeFile(disk / "entry.desktop", "old\n");
    // Fill what is left; a few blocks stay free for the new file's first bytes.
    {
      std::ofstream filler(disk / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }
    auto fm = makeFileManager({});
    const std::optional<FileError> error = fm->replaceFileAtPath(disk / "entry.desktop", std::string(256 * 1024, 'n'), 0644);
    const bool reported = error == std::optional<FileError>(FileError{disk / "entry.desktop", "No space left on device"});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    const bool untouched = readFile(disk / "entry.desktop") == "old\n" &&
                           names == std::vector<std::string>{"entry.desktop", "filler"};
    ::_exit(reported && untouched ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "a mount namespace of its own needs root";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the error was not reported as a full disk, or the old file changed";
}

}  // namespace
}  // namespace lumivane::posix
