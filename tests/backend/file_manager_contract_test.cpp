// The file manager's contract (platform.h), written once and run against every implementation:
// the POSIX one the launcher runs on and the fake the scenario tests run on. Both work on the
// real file system, so both meet the same links, FIFOs, umasks and second writers here. What
// only one implementation has (the XDG variables, a read-only file for an unprivileged user,
// write errors of the POSIX handle) is tested beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "platform/posix/files.h"
#include "posix_support.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using posix::testing::modeOf;
using posix::testing::readFile;
using posix::testing::ScopedUmask;
using posix::testing::writeFile;
using tests::TemporaryDirectory;

// The POSIX file manager, with a home of its own that does not exist yet.
class PosixImplementation {
 public:
  FileManager& manager() { return *manager_; }
  const fs::path& home() const { return home_; }

 private:
  TemporaryDirectory place_{"lumivane-contract-home"};
  fs::path home_ = place_ / "home";
  std::unique_ptr<FileManager> manager_ = posix::makeFileManager({{"HOME", home_.string()}});
};

// The fake's file manager, with the home inside the fake's own directory.
class FakeImplementation {
 public:
  FileManager& manager() { return platform_.files(); }
  fs::path home() { return platform_.files().home(); }

 private:
  fake::FakePlatform platform_;
};

template <typename Implementation>
class FileManagerContract : public ::testing::Test {
 protected:
  Implementation implementation;
  FileManager& fm = implementation.manager();
  TemporaryDirectory directory{"lumivane-contract"};
};

struct ImplementationNames {
  template <typename Implementation>
  static std::string GetName(int) {
    return std::is_same_v<Implementation, PosixImplementation> ? "Posix" : "Fake";
  }
};

using Implementations = ::testing::Types<PosixImplementation, FakeImplementation>;
TYPED_TEST_SUITE(FileManagerContract, Implementations, ImplementationNames);

TYPED_TEST(FileManagerContract, UserDirectoriesLieInTheHomeAndAreNotMadeByAsking) {
  const fs::path home = this->implementation.home();
  struct Case {
    SearchPathDirectory directory;
    fs::path expected;
  };
  const Case cases[] = {
      {SearchPathDirectory::Library, home / ".local/state"},
      {SearchPathDirectory::ApplicationSupport, home / ".local/share"},
      {SearchPathDirectory::Applications, home / ".local/share/applications"},
      {SearchPathDirectory::Autostart, home / ".config/autostart"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->fm.urlsForDirectory(c.directory, SearchPathDomain::User),
              std::vector<fs::path>{c.expected})
        << c.expected;
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.expected))) << c.expected;
  }
}

TYPED_TEST(FileManagerContract, CreateDirectory) {
  const TemporaryDirectory& directory = this->directory;
  writeFile(directory / "file", "x");
  struct Case {
    const char* name;
    fs::path path;
    bool withIntermediates;
    bool expected;
  };
  // In order: the later rows find what the earlier ones made.
  const Case cases[] = {
      {"nested with intermediates", directory / "Logs/Lumivane", true, true},
      {"existing", directory / "Logs/Lumivane", true, true},
      {"existing without intermediates", directory / "Logs", false, true},
      {"one level without intermediates", directory / "Logs/Other", false, true},
      {"nested without intermediates", directory / "a/b", false, false},
      {"a file in the way", directory / "file", true, false},
      {"under a file", directory / "file/sub", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->fm.createDirectory(c.path, c.withIntermediates), c.expected) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(directory / "Logs/Lumivane"));
  EXPECT_FALSE(fs::exists(directory / "a"));
  EXPECT_EQ(readFile(directory / "file"), "x");
}

// Whether something stands at a path, and whether that is a directory (through links): the
// two answers differ for a dangling link, a FIFO and a link to a file.
TYPED_TEST(FileManagerContract, FileAndDirectoryExistenceAtEveryKindOfPath) {
  const TemporaryDirectory& directory = this->directory;
  writeFile(directory / "file", "");
  fs::create_directory(directory / "dir");
  fs::create_symlink(directory / "nowhere", directory / "dangling");
  fs::create_directory_symlink(directory / "dir", directory / "link-to-dir");
  fs::create_symlink(directory / "file", directory / "link-to-file");
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool fileExists;
    bool directoryExists;
  } cases[] = {
      {"file", true, false},         {"dir", true, true},           {".", true, true},
      {"dangling", true, false},     {"link-to-dir", true, true},   {"link-to-file", true, false},
      {"fifo", true, false},         {"missing", false, false},     {"file/below", false, false},
      {"nowhere", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->fm.fileExistsAtPath(directory / c.name), c.fileExists) << c.name;
    EXPECT_EQ(this->fm.directoryExistsAtPath(directory / c.name), c.directoryExists) << c.name;
  }
}

// The umask must not decide the log's permissions: asked for 0600 it is 0600, asked for 0640
// under a umask that strips group bits it is still 0640. Asked for none, the umask decides.
TYPED_TEST(FileManagerContract, CreateFileWithThePermissionsAskedForExactly) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<unsigned> permissions;
    unsigned expected;
  };
  const Case cases[] = {{"0600 under 022", 022, 0600, 0600},
                        {"0640 under 077", 077, 0640, 0640},
                        {"0666 under 022", 022, 0666, 0666},
                        {"none under 022", 022, std::nullopt, 0644},
                        {"none under 077", 077, std::nullopt, 0600}};
  for (const auto& c : cases) {
    ScopedUmask mask(c.umask);
    const fs::path path = this->directory / c.name;
    ASSERT_TRUE(this->fm.createFileAtPath(path, "contents\n", c.permissions)) << c.name;
    EXPECT_EQ(modeOf(path), c.expected) << c.name;
    EXPECT_EQ(readFile(path), "contents\n") << c.name;
  }
}

// Whatever stands at the path stays exactly as it was, and the call says it made nothing.
TYPED_TEST(FileManagerContract, CreateFileLeavesWhatIsThereAlone) {
  const TemporaryDirectory& directory = this->directory;
  writeFile(directory / "existing", "old\n", fs::perms(0644));
  writeFile(directory / "target", "target\n", fs::perms(0644));
  fs::create_symlink(directory / "target", directory / "link");
  fs::create_symlink(directory / "nowhere", directory / "dangling");
  fs::create_directory(directory / "dir");

  for (const char* name : {"existing", "link", "dangling", "dir"}) {
    EXPECT_FALSE(this->fm.createFileAtPath(directory / name, "new\n", 0600)) << name;
  }
  EXPECT_EQ(readFile(directory / "existing"), "old\n");
  EXPECT_EQ(modeOf(directory / "existing"), 0644u);
  EXPECT_EQ(readFile(directory / "target"), "target\n");
  EXPECT_EQ(modeOf(directory / "target"), 0644u);
  EXPECT_TRUE(fs::is_symlink(directory / "link"));
  // A dangling link at the log's path must not make the file appear where it points.
  EXPECT_TRUE(fs::is_symlink(directory / "dangling"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory / "nowhere")));
  EXPECT_TRUE(fs::is_empty(directory / "dir"));

  EXPECT_FALSE(this->fm.createFileAtPath(directory / "missing/file", "", 0600));
  EXPECT_FALSE(fs::exists(directory / "missing"));
}

// The launcher's own sequence: the log was absent when it looked, another writer created it
// and wrote to it, then the launcher's create comes. The other writer's bytes survive.
TYPED_TEST(FileManagerContract, CreateFileThatLostARaceTruncatesNothing) {
  const fs::path log = this->directory / "lumivane.log";
  ASSERT_FALSE(this->fm.fileExistsAtPath(log));
  writeFile(log, "the other writer's line\n", fs::perms(0640));
  EXPECT_FALSE(this->fm.createFileAtPath(log, "", 0600));
  EXPECT_EQ(readFile(log), "the other writer's line\n");
  EXPECT_EQ(modeOf(log), 0640u);
}

TYPED_TEST(FileManagerContract, HandleOnlyForAnExistingRegularFileAndNeverCreates) {
  const TemporaryDirectory& directory = this->directory;
  fs::create_directory(directory / "dir");
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((directory / "fifo-with-reader").c_str(), 0600), 0);
  const int reader = ::open((directory / "fifo-with-reader").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  posix::testing::ScopeExit closeReader([reader] { ::close(reader); });
  fs::create_symlink(directory / "nowhere", directory / "dangling");

  // A FIFO without a reader would block a plain open; with a reader it would open, and the
  // child's output would vanish into it.
  for (const char* name : {"missing", "dangling", "dir", "fifo", "fifo-with-reader"}) {
    EXPECT_EQ(this->fm.fileHandleForWritingToURL(directory / name), nullptr) << name;
  }
  EXPECT_EQ(this->fm.fileHandleForWritingToURL("/dev/null"), nullptr);
  EXPECT_FALSE(fs::exists(directory / "missing"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory / "nowhere")));
}

TYPED_TEST(FileManagerContract, HandleAppendsAfterWhatIsThereAndAfterOtherWriters) {
  const fs::path log = this->directory / "log";
  writeFile(log, "before\n");
  auto handle = this->fm.fileHandleForWritingToURL(log);
  ASSERT_TRUE(handle);
  // Opening truncated nothing.
  EXPECT_EQ(readFile(log), "before\n");
  ASSERT_TRUE(handle->seekToEndOfFile());
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  ASSERT_TRUE(handle->writeData("header\n"));
  ASSERT_TRUE(handle->writeData(big));
  // Another writer in between: append mode puts both writers' bytes one after the other.
  std::ofstream(log, std::ios::app) << "other\n";
  ASSERT_TRUE(handle->writeData("after\n"));
  EXPECT_EQ(readFile(log), "before\nheader\n" + big + "other\nafter\n");
}

TYPED_TEST(FileManagerContract, ContentsOfSmallRegularFilesOnly) {
  const TemporaryDirectory& directory = this->directory;
  writeFile(directory / "exact", std::string(100, 'a'));
  writeFile(directory / "over", std::string(101, 'a'));
  writeFile(directory / "empty", "");
  fs::create_directory(directory / "dir");
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  fs::create_symlink(directory / "exact", directory / "link");
  // 1 GiB that takes no disk: refused by its size, without reading it.
  writeFile(directory / "huge", "");
  fs::resize_file(directory / "huge", std::uintmax_t{1} << 30);

  struct Case {
    fs::path path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {directory / "exact", std::string(100, 'a')},
      {directory / "link", std::string(100, 'a')},
      {directory / "empty", std::string()},
      {directory / "over", std::nullopt},
      {directory / "huge", std::nullopt},
      {directory / "missing", std::nullopt},
      {directory / "dir", std::nullopt},
      // No writer: a blocking open would wait for one forever.
      {directory / "fifo", std::nullopt},
      {"/dev/zero", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->fm.contentsOfFile(c.path, 100), c.expected) << c.path;
  }
  // A regular file whose size says 0 and which reads longer: the limit holds for what is read.
  const auto status = this->fm.contentsOfFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  ASSERT_GT(status->size(), 100u);
  EXPECT_EQ(this->fm.contentsOfFile("/proc/self/status", 100), std::nullopt);
}

// The names in a directory, to see that no temporary file was left behind.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever stood at the path, a file or link makes way for the new file and a directory stays;
// the folders on the way are made, the user's alone; no temporary file is left.
TYPED_TEST(FileManagerContract, ReplaceFile) {
  const TemporaryDirectory& directory = this->directory;
  writeFile(directory / "target", "target\n");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // given the path to replace
    std::optional<std::string> failedAt;        // "path" or "folder"; empty: replaced
    const char* reason;
  };
  const Case cases[] = {
      {"nothing, no folder", [](const fs::path&) {}, std::nullopt, ""},
      {"a file", [](const fs::path& p) { fs::create_directories(p.parent_path()); writeFile(p, "old\n"); },
       std::nullopt, ""},
      {"a link to a file",
       [&](const fs::path& p) { fs::create_directories(p.parent_path()); fs::create_symlink(directory / "target", p); },
       std::nullopt, ""},
      {"a dangling link",
       [&](const fs::path& p) { fs::create_directories(p.parent_path()); fs::create_symlink(directory / "none", p); },
       std::nullopt, ""},
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "path", "Is a directory"},
      {"a file in place of the folder",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path().parent_path());
         writeFile(p.parent_path(), "x");
       },
       "folder",
       "Not a directory"},
  };
  ScopedUmask mask(022);
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = directory / std::to_string(++number) / "autostart";
    const fs::path path = folder / "entry.desktop";
    c.make(path);
    const std::optional<FileError> error = this->fm.replaceFileAtPath(path, "new\n", 0640);
    if (!c.failedAt) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      EXPECT_EQ(readFile(path), "new\n");
      EXPECT_EQ(modeOf(path), 0640u);
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{"entry.desktop"});
      continue;
    }
    EXPECT_EQ(error, (FileError{*c.failedAt == "path" ? path : folder, c.reason}));
    if (fs::is_directory(folder)) {
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{"entry.desktop"});
    }
  }
  EXPECT_EQ(readFile(directory / "target"), "target\n");
  EXPECT_TRUE(fs::is_directory(directory / "5/autostart/entry.desktop/inside"));
  EXPECT_EQ(readFile(directory / "6/autostart"), "x");
  // The folders it had to make are the user's alone, whatever the umask leaves.
  EXPECT_EQ(modeOf(directory / "1"), 0700u);
  EXPECT_EQ(modeOf(directory / "1/autostart"), 0700u);
}

TYPED_TEST(FileManagerContract, RemoveAFileOrLinkButNeverADirectory) {
  const TemporaryDirectory& directory = this->directory;
  writeFile(directory / "file", "x");
  writeFile(directory / "target", "target\n");
  fs::create_symlink(directory / "target", directory / "link");
  fs::create_symlink(directory / "none", directory / "dangling");
  fs::create_directory(directory / "dir");
  for (const char* name : {"file", "link", "dangling", "missing"}) {
    EXPECT_EQ(this->fm.removeItemAtPath(directory / name), std::nullopt) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory / name))) << name;
  }
  EXPECT_EQ(this->fm.removeItemAtPath(directory / "dir"), (FileError{directory / "dir", "Is a directory"}));
  EXPECT_TRUE(fs::is_directory(directory / "dir"));
  EXPECT_EQ(readFile(directory / "target"), "target\n");
}

}  // namespace
}  // namespace lumivane
