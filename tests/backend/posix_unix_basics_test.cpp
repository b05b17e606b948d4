// The routines every POSIX file shares: the descriptor owner closes exactly once, every open
// carries the base flags and what the caller adds, the user database by uid, blank-separated
// words and X display names by table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/posix/unix_basics.h"
#include "posix_support.h"

namespace lumivane::posix {
namespace {

namespace fs = std::filesystem;

// F_GETFD fails with EBADF on a number that is not open, so any result of zero or more means the
// descriptor is still open; the test uses this to see what Descriptor has closed.
bool isOpenDescriptor(int descriptor) { return ::fcntl(descriptor, F_GETFD) >= 0; }

TEST(Descriptor, ClosesWhatItOwnsOnceWhenMovedOrGone) {
  int raw[2];
  ASSERT_EQ(::pipe2(raw, O_CLOEXEC), 0);
  {
    Descriptor first(raw[0]);
    Descriptor second(raw[1]);
    Descriptor moved(std::move(first));
    // A moved-from Descriptor must report itself closed, while the number passes unchanged to
    // `moved`.
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(moved.get(), raw[0]);
    // Taking over another descriptor closes the one held before.
    moved = std::move(second);
    // raw[0] is closed as soon as `moved` takes over raw[1], not at the end of the block; raw[1]
    // stays open because `moved` now owns it.
    EXPECT_FALSE(isOpenDescriptor(raw[0]));
    EXPECT_TRUE(isOpenDescriptor(raw[1]));
  }
  // Leaving the block destroys `moved`, which by then owns raw[1], so raw[1] must be closed here.
  EXPECT_FALSE(isOpenDescriptor(raw[1]));
}

TEST(OpenFile, AddsTheBaseFlagsToWhatTheCallerAsks) {
  testing::TemporaryDirectory directory;
  const fs::path file = directory / "file";
  {
    const Descriptor created = openFile(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(created.isOpen()) << errnoText(errno);
    // Only O_WRONLY, O_CREAT and O_EXCL were asked for, so close-on-exec here can only come from
    // the flags openFile adds itself.
    EXPECT_EQ(::fcntl(created.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(testing::modeOf(file), 0600u);
  }
  fs::create_symlink(file, directory / "link");
  const Descriptor followed = openFile(directory / "link", O_RDONLY);
  EXPECT_TRUE(followed.isOpen());
  // O_NOFOLLOW makes the open fail with ELOOP when the last component is a symbolic link, which
  // shows the caller's extra flag reaches the open, while plain O_RDONLY above followed the same
  // link.
  const Descriptor refused = openFile(directory / "link", O_RDONLY | O_NOFOLLOW);
  EXPECT_FALSE(refused.isOpen());
  EXPECT_EQ(errno, ELOOP);

  // Relative to an open directory, whatever the working directory is.
  const Descriptor parent = openFile(directory.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(parent.isOpen());
  EXPECT_TRUE(openAt(parent.get(), "file", O_RDONLY).isOpen());
  EXPECT_FALSE(openAt(parent.get(), "missing", O_RDONLY).isOpen());
  // The failed openAt leaves ENOENT in errno, and errnoText is expected to give its system
  // message.
  EXPECT_EQ(errnoText(errno), "No such file or directory");
}

TEST(UserDatabase, KnowsRootAndNotAnUnknownUid) {
  const std::optional<UserEntry> root = lookUpUser(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->home, "/root");
  EXPECT_EQ(userName(0), "root");
  // A uid the test expects to have no entry in the user database; both the entry and the name then
  // come back empty.
  EXPECT_EQ(lookUpUser(4000000000u), std::nullopt);
  EXPECT_EQ(userName(4000000000u), std::nullopt);
}

TEST(BlankSeparatedWords, SplitsAtRunsOfSpacesAndTabs) {
  const struct {
    std::string_view line;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"one", {"one"}},
      {"  a\tb  c ", {"a", "b", "c"}},
      {"x\t\ty", {"x", "y"}},
      {"quoted \"two words\"", {"quoted", "\"two", "words\""}},
  };
  // The quoted case shows that quotes mean nothing here: the split is made only at spaces and
  // tabs, so the quote marks stay inside the words.
  for (const auto& c : cases) EXPECT_EQ(blankSeparatedWords(c.line), c.words) << c.line;
}

TEST(ParseXDisplay, TakesHostDisplayAndScreenApart) {
  const struct {
    const char* name;
    std::optional<XDisplayName> expected;
  } cases[] = {
      {":0", XDisplayName{"", 0, 0}},
      {":1.2", XDisplayName{"", 1, 2}},
      {"unix:12", XDisplayName{"unix", 12, 0}},
      {"build-host:10.0", XDisplayName{"build-host", 10, 0}},
      {"[::1]:3", XDisplayName{"[::1]", 3, 0}},
      {"nonsense", std::nullopt},
      {":", std::nullopt},
      {":x", std::nullopt},
      {":0.", std::nullopt},
      {":0.x", std::nullopt},
      {":-1", std::nullopt},
      {":+1", std::nullopt},
      {":1 ", std::nullopt},
      {":99999999999", std::nullopt},
      {"decnet::0", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<XDisplayName> parsed = parseXDisplay(c.name);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.expected->host) << c.name;
    EXPECT_EQ(parsed->display, c.expected->display) << c.name;
    EXPECT_EQ(parsed->screen, c.expected->screen) << c.name;
  }
  EXPECT_TRUE(parseXDisplay(":0")->isLocal());
  EXPECT_TRUE(parseXDisplay("unix:0")->isLocal());
  EXPECT_FALSE(parseXDisplay("localhost:0")->isLocal());
}

}  // namespace
}  // namespace lumivane::posix
