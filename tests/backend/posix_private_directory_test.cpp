// A private directory in a shared place, by table: made 0700 whatever the umask, taken as it
// is when already private, and refused, with nothing changed and no link followed, when it is
// a link, not a directory, open to others, unusable by its owner or someone else's.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "platform/posix/private_directory.h"
#include "posix_support.h"

namespace lumivane::posix {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;

// Makes a directory with exactly `mode` at `path`.
fs::path directoryWithMode(const fs::path& path, mode_t mode) {
  fs::create_directory(path);
  ::chmod(path.c_str(), mode);
  return path;
}

using Prepare = std::function<fs::path(const fs::path& shared, const fs::path& elsewhere)>;

// Nothing at the path yet.
Prepare missing() {
  return [](const fs::path& shared, const fs::path&) { return shared / "d"; };
}

// A directory with `mode` at the path.
Prepare withMode(mode_t mode) {
  return [mode](const fs::path& shared, const fs::path&) {
    return directoryWithMode(shared / "d", mode);
  };
}

// A symbolic link at the path to `target` within `elsewhere` (the directory itself when empty).
Prepare linkTo(std::string target) {
  return [target](const fs::path& shared, const fs::path& elsewhere) {
    fs::create_directory_symlink(target.empty() ? elsewhere : elsewhere / target, shared / "d");
    return shared / "d";
  };
}

struct DirectoryCase {
  const char* name;
  // Prepares the shared place; returns the path to open. `elsewhere` is a private directory
  // that a followed link would lead to.
  Prepare prepare;
  mode_t umask = 022;
  bool ownedByAnother = false;  // the expected owner is not the directory's
  const char* problem = nullptr;  // a part of the problem's text; none when it is opened
  unsigned modeAfter = 0700;      // what stands at the path afterwards
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class PrivateDirectoryOpen : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(PrivateDirectoryOpen, OpensOnlyADirectoryOfItsOwnerAloneAndChangesNothingElse) {
  const DirectoryCase& c = GetParam();
  testing::TemporaryDirectory root;
  const fs::path shared = directoryWithMode(root / "shared", 0777);
  const fs::path elsewhere = directoryWithMode(root / "elsewhere", 0700);
  const fs::path path = c.prepare(shared, elsewhere);
  const std::uint32_t owner = c.ownedByAnother ? ::geteuid() + 1 : ::geteuid();

  PrivateDirectory opened;
  {
    const testing::ScopedUmask mask(c.umask);
    opened = openPrivateDirectory(path, owner);
  }
  EXPECT_EQ(opened.path, path);
  if (c.problem == nullptr) {
    ASSERT_TRUE(opened.descriptor) << opened.problem;
    struct stat status {};
    ASSERT_EQ(::fstat(opened.descriptor->get(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
  } else {
    EXPECT_FALSE(opened.descriptor);
    EXPECT_THAT(opened.problem, ::testing::HasSubstr(c.problem));
  }
  EXPECT_EQ(modeOf(path), c.modeAfter);
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "a link was followed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateDirectoryOpen,
    ::testing::Values(
        DirectoryCase{"Missing", missing()},
        DirectoryCase{"MissingUnderAWideUmask", missing(), 0},
        // Without read, write or search permission for the owner, it could not be used.
        DirectoryCase{"MissingUnderANarrowUmask", missing(), 0277},
        DirectoryCase{"MissingUnderAClosedUmask", missing(), 0777},
        DirectoryCase{"AlreadyPrivate", withMode(0700)},
        DirectoryCase{"ParentMissing",
                      [](const fs::path& s, const fs::path&) { return s / "gone" / "d"; }, 022,
                      false, "gone cannot be used", 0},
        DirectoryCase{"SymbolicLinkToAPrivateDirectory", linkTo(""), 022, false,
                      "is a symbolic link", 0777},
        DirectoryCase{"DanglingSymbolicLink", linkTo("new"), 022, false, "is a symbolic link",
                      0777},
        DirectoryCase{"AFile",
                      [](const fs::path& s, const fs::path&) {
                        testing::writeFile(s / "d", "", fs::perms(0600));
                        return s / "d";
                      },
                      022, false, "is not a directory", 0600},
        DirectoryCase{"OpenToAll", withMode(0755), 022, false,
                      "is open to other users (mode 0755)", 0755},
        DirectoryCase{"OpenToTheGroup", withMode(0770), 022, false,
                      "is open to other users (mode 0770)", 0770},
        DirectoryCase{"WritableByOthers", withMode(0703), 022, false,
                      "is open to other users (mode 0703)", 0703},
        DirectoryCase{"NotWritableByItsOwner", withMode(0500), 022, false,
                      "is not usable by its owner (mode 0500)", 0500},
        DirectoryCase{"AnotherUsers", withMode(0700), 022, true, "belongs to another user (uid ",
                      0700}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane::posix
