// A private directory in a shared place: made 0700, and refused when it is a link, not a
// directory, open to others or someone else's.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>

#include "platform/posix/private_directory.h"
#include "posix_support.h"

namespace lumivane::posix {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(PrivateDirectory, MadeForTheUserAloneWhenMissingAndTakenWhenAlreadyPrivate) {
  testing::TemporaryDirectory shared;
  const fs::path made = shared / "lumivane-1000";
  const PrivateDirectory first = openPrivateDirectory(made);
  ASSERT_TRUE(first.descriptor) << first.problem;
  EXPECT_EQ(first.path, made);
  EXPECT_EQ(modeOf(made), 0700u);
  const PrivateDirectory again = openPrivateDirectory(made);
  EXPECT_TRUE(again.descriptor) << again.problem;

  // A umask that would leave the owner without write or search permission is overridden.
  const mode_t previous = ::umask(0277);
  const fs::path narrow = shared / "lumivane-1001";
  const PrivateDirectory madeNarrow = openPrivateDirectory(narrow);
  ::umask(previous);
  ASSERT_TRUE(madeNarrow.descriptor) << madeNarrow.problem;
  EXPECT_EQ(modeOf(narrow), 0700u);
}

TEST(PrivateDirectory, RefusesWhatOthersCouldHaveMadeOrReach) {
  testing::TemporaryDirectory shared;
  const fs::path target = shared / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  fs::create_directory_symlink(target, shared / "link");
  std::ofstream(shared / "file") << "";
  fs::create_directory(shared / "open");
  ::chmod((shared / "open").c_str(), 0755);
  fs::create_directory(shared / "group");
  ::chmod((shared / "group").c_str(), 0770);
  fs::create_directory(shared / "locked");
  ::chmod((shared / "locked").c_str(), 0500);

  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"link", "is a symbolic link"},
      {"file", "is not a directory"},
      {"open", "is open to other users"},
      {"group", "is open to other users"},
      {"locked", "is not usable by its owner"},
      {"missing-parent/x", "missing-parent cannot be used"},
  };
  for (const auto& c : cases) {
    const PrivateDirectory result = openPrivateDirectory(shared / c.name);
    EXPECT_FALSE(result.descriptor) << c.name;
    EXPECT_THAT(result.problem, ::testing::HasSubstr(c.why)) << c.name;
  }
  // Nothing was changed to make them pass.
  EXPECT_EQ(modeOf(shared / "open"), 0755u);
  EXPECT_TRUE(fs::is_symlink(shared / "link"));
}

TEST(PrivateDirectory, RefusesAnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  testing::TemporaryDirectory shared;
  const fs::path theirs = shared / "lumivane-0";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const PrivateDirectory result = openPrivateDirectory(theirs);
  EXPECT_FALSE(result.descriptor);
  EXPECT_THAT(result.problem, ::testing::HasSubstr("belongs to another user (uid 65534)"));
}

}  // namespace
}  // namespace lumivane::posix
