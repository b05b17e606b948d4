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
  const auto first = privateDirectory(made);
  ASSERT_TRUE(std::holds_alternative<fs::path>(first)) << std::get<std::string>(first);
  EXPECT_EQ(std::get<fs::path>(first), made);
  EXPECT_EQ(modeOf(made), 0700u);
  const auto again = privateDirectory(made);
  EXPECT_TRUE(std::holds_alternative<fs::path>(again));

  // A umask that would leave the owner without write or search permission is overridden.
  const mode_t previous = ::umask(0277);
  const fs::path narrow = shared / "lumivane-1001";
  const auto madeNarrow = privateDirectory(narrow);
  ::umask(previous);
  ASSERT_TRUE(std::holds_alternative<fs::path>(madeNarrow)) << std::get<std::string>(madeNarrow);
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
      {"link", "is not a directory"},
      {"file", "is not a directory"},
      {"open", "is open to other users"},
      {"group", "is open to other users"},
      {"locked", "is not usable by its owner"},
      {"missing-parent/x", "cannot be made"},
  };
  for (const auto& c : cases) {
    const auto result = privateDirectory(shared / c.name);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
    EXPECT_THAT(std::get<std::string>(result), ::testing::HasSubstr(c.why)) << c.name;
    EXPECT_THAT(std::get<std::string>(result), ::testing::HasSubstr((shared / c.name).string()));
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
  const auto result = privateDirectory(theirs);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_THAT(std::get<std::string>(result), ::testing::HasSubstr("belongs to uid 65534"));
}

}  // namespace
}  // namespace lumivane::posix
