// The sign-in link's private redirect page: its text by table (the URL comes back whole from
// the attribute and the script, and no URL can add markup), and the page directory and the page
// files on real files in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/redirect_page.h"
#include "support/temporary_directory.h"

namespace lumivane::posix::testing {
namespace {

namespace fs = std::filesystem;
using tests::TemporaryDirectory;

// Reads in binary so the bytes compare exactly with what redirectPageText and createPrivateFile
// produced, UTF-8 and line ends included.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before the test reads it, links to it or hands it to the code under test; an existing file is
// truncated.
void writeFile(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. Masking with 07777
// drops the file-type bits, so a private directory compares as 0700. Nothing at the path gives 0,
// which matches no expected mode.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Undoes the five character references escapeHtmlAttribute makes (as a browser reads the
// attribute), so the test can check the round trip.
std::string unescapeAttribute(std::string text) {
  // A single left-to-right pass, so "&amp;lt;" decodes to the text "&lt;" and not to "<". The Tags
  // case depends on this: "&amp;amp;" must come back as "&amp;".
  const std::pair<const char*, const char*> references[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, character] : references) {
      // Near the end of the text, compare checks only the shorter remainder, so a cut-off
      // reference does not match and its bytes are copied as they are.
      if (text.compare(i, std::strlen(reference), reference) == 0) {
        out += character;
        i += std::strlen(reference);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Reads a double-quoted script string's inside as a script engine would: \\ \" and \uXXXX
// (written back as UTF-8). Anything else after a backslash fails the test.
std::string unescapeScript(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // at() throws if the text ends in a lone backslash, so such a string fails the test instead of
    // being read past its end.
    const char next = text.at(++i);
    if (next == '\\' || next == '"') {
      out += next;
    } else if (next == 'u') {
      const unsigned code = std::stoul(text.substr(i + 1, 4), nullptr, 16);
      i += 4;
      // Encodes as one, two or three UTF-8 bytes. For example, 0x2028 gives 0xe2, then 0x80 |
      // ((0x2028 >> 6) & 0x3f) = 0x80, then 0x80 | 0x28 = 0xa8: the same raw bytes the
      // LineSeparators URL holds.
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
      } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
      }
    } else {
      ADD_FAILURE() << "unexpected escape \\" << next << " in " << text;
    }
  }
  return out;
}

// The search resumes one byte after each match's start, so overlapping occurrences are counted:
// "aaa" holds "aa" twice.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

struct EscapeCase {
  const char* name;
  std::string url;
  std::string attribute;  // what escapeHtmlAttribute makes of it
  std::string script;     // what escapeScriptString makes of it
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class RedirectPageText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RedirectPageText, EscapesTheUrlForTheAttributeAndTheScript) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(escapeHtmlAttribute(c.url), c.attribute);
  EXPECT_EQ(escapeScriptString(c.url), c.script);
}

// Unlike the test above, this one checks meaning rather than form: each of the three URL positions
// must decode back to the original URL.
TEST_P(RedirectPageText, SendsTheBrowserOnToTheWholeUrlAndAddsNoMarkup) {
  const std::string& url = GetParam().url;
  const std::string page = redirectPageText(url);

  // Every place the URL stands gives back the URL, whole.
  std::smatch match;
  // The capture stops at the first double quote. A quote left unescaped by escapeHtmlAttribute
  // would cut the match short, and the round trip would then fail.
  ASSERT_TRUE(std::regex_search(page, match, std::regex(R"re(<meta http-equiv="refresh" content="0;url=([^"]*)">)re")));
  EXPECT_EQ(unescapeAttribute(match[1]), url);
  ASSERT_TRUE(std::regex_search(page, match, std::regex(R"re(<a href="([^"]*)">)re")));
  EXPECT_EQ(unescapeAttribute(match[1]), url);
  // Any backslash pair is accepted here, so it is unescapeScript that decides which escapes are
  // allowed. After this search, match keeps the script capture, which the line-end loop below
  // reads.
  ASSERT_TRUE(std::regex_search(page, match, std::regex(R"re(<script>location\.replace\("((?:[^"\\]|\\.)*)"\);</script>)re")));
  EXPECT_EQ(unescapeScript(match[1]), url);

  // The markup is the same as for a harmless URL: no tag, quote or script end came in.
  const std::string plain = redirectPageText("http://localhost:8000/");
  for (const std::string part : {"<", ">", "\"", "'", "</script", "<!--"}) {
    EXPECT_EQ(count(page, part), count(plain, part)) << "how often the page holds " << part;
  }
  // Inside the script no line ends.
  for (const std::string lineEnd : {"\n", "\r", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    EXPECT_EQ(count(match[1], lineEnd), 0u);
  }
}

// In ControlCharacters, the explicit length 13 keeps the "\x7f" escape from absorbing the
// following characters, and the NUL is appended on its own so the string does not stop there. The
// attribute form keeps control bytes and other UTF-8 unchanged, while the script form escapes the
// control bytes.
INSTANTIATE_TEST_SUITE_P(
    Urls, RedirectPageText,
    ::testing::Values(
        EscapeCase{"Plain", "http://localhost:8000/login?token=abc&next=/",
                   "http://localhost:8000/login?token=abc&amp;next=/",
                   "http://localhost:8000/login?token=abc\\u0026next=/"},
        EscapeCase{"DoubleQuote", "http://a/\"onload=\"x", "http://a/&quot;onload=&quot;x",
                   "http://a/\\u0022onload=\\u0022x"},
        EscapeCase{"SingleQuote", "http://a/'x'", "http://a/&#39;x&#39;", "http://a/\\u0027x\\u0027"},
        EscapeCase{"Tags", "http://a/<b>&amp;", "http://a/&lt;b&gt;&amp;amp;",
                   "http://a/\\u003cb\\u003e\\u0026amp;"},
        EscapeCase{"ScriptEnd", "http://a/</script><script>alert(1)</script>",
                   "http://a/&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
                   "http://a/\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"},
        EscapeCase{"CommentOpen", "http://a/<!--", "http://a/&lt;!--", "http://a/\\u003c!--"},
        EscapeCase{"Backslash", "http://a/\\\");alert(1);//", "http://a/\\&quot;);alert(1);//",
                   "http://a/\\\\\\u0022);alert(1);//"},
        EscapeCase{"LineSeparators", "http://a/\xe2\x80\xa8x\xe2\x80\xa9y",
                   "http://a/\xe2\x80\xa8x\xe2\x80\xa9y", "http://a/\\u2028x\\u2029y"},
        EscapeCase{"ControlCharacters", std::string("http://a/\n\r\t\x7f", 13) + std::string(1, '\0'),
                   std::string("http://a/\n\r\t\x7f", 13) + std::string(1, '\0'),
                   "http://a/\\u000a\\u000d\\u0009\\u007f\\u0000"},
        EscapeCase{"OtherUnicode", "http://a/\xc3\xa9\xe2\x80\xa6", "http://a/\xc3\xa9\xe2\x80\xa6",
                   "http://a/\xc3\xa9\xe2\x80\xa6"}),
    [](const auto& info) { return std::string(info.param.name); });

// From the cases: "/" and ~ _ - . stay as they are, a space becomes %20, "%" becomes %25, and é is
// encoded as its two UTF-8 bytes in uppercase hex.
TEST(RedirectPageFileUrl, PercentEncodesAllButUnreservedBytesAndSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/run/user/1000/lumivane/0a1b.html", "file:///run/user/1000/lumivane/0a1b.html"},
      {"/tmp/a b/%?#é", "file:///tmp/a%20b/%25%3F%23%C3%A9"},
      {"/x/~_-.", "file:///x/~_-."},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(fileURL(path), url) << path;
}

// --- The page directory ---------------------------------------------------------------------

class PageDirectoryTest : public ::testing::Test {
 protected:
  // Gives the runtime directory mode 0700 before each test, whatever mode the temporary directory
  // was created with.
  void SetUp() override { fs::permissions(runtime.path(), fs::perms::owner_all); }
  TemporaryDirectory runtime;
  // The expected page-directory path, computed before anything exists there. It is declared after
  // runtime, so runtime is already built when this is initialized.
  fs::path pages = runtime / "lumivane";
};

// What a private directory is, and what is refused, is checked in
// posix_private_directory_test.cpp; here, only where the page directory lies.
TEST_F(PageDirectoryTest, IsAPrivateDirectoryInTheRuntimeDirectory) {
  const PrivateDirectory opened = openPageDirectory(runtime.path().string());
  ASSERT_NE(opened.descriptor, nullptr) << opened.problem;
  EXPECT_EQ(opened.path, pages);
  EXPECT_EQ(modeOf(pages), 0700u);
  // A link in its place is not followed: the page directory is refused as any other would be.
  fs::remove(pages);
  fs::create_directory_symlink(runtime / "elsewhere", pages);
  const PrivateDirectory linked = openPageDirectory(runtime.path().string());
  EXPECT_EQ(linked.descriptor, nullptr);
  EXPECT_NE(linked.problem.find("symbolic link"), std::string::npos) << linked.problem;
}

TEST(PageDirectory, IsRefusedWithoutAnAbsoluteRuntimeDirectory) {
  // An unset variable and an empty one give the same problem text. A relative path is refused with
  // its own message.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "XDG_RUNTIME_DIR is not set"},
      {"", "XDG_RUNTIME_DIR is not set"},
      {"run", "XDG_RUNTIME_DIR is not an absolute path"},
  };
  for (const auto& [runtime, problem] : cases) {
    const PrivateDirectory opened = openPageDirectory(runtime);
    EXPECT_EQ(opened.descriptor, nullptr) << problem;
    EXPECT_EQ(opened.problem, problem);
  }
}

// --- Page files -----------------------------------------------------------------------------

class PrivateFile : public PageDirectoryTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a directory.
  void SetUp() override {
    PageDirectoryTest::SetUp();
    directory = openPageDirectory(runtime.path().string());
    ASSERT_NE(directory.descriptor, nullptr) << directory.problem;
  }
  PrivateDirectory directory;
};

TEST_F(PrivateFile, IsCreatedWithMode0600AndItsContentsWhateverTheUmask) {
  // With 0277, even the owner's write bit is masked, so a mode taken from the umask would come out
  // 0400. Expecting 0600 for every mask shows the mode is set regardless of the umask.
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
    // The name differs per mask because an existing name gives EEXIST. to_string prints in
    // decimal, so mask 022 gives "page-18.html".
    const std::string name = "page-" + std::to_string(mask) + ".html";
    const mode_t previous = ::umask(mask);
    const int error = createPrivateFile(directory.descriptor->get(), name, "<p>contents</p>");
    ::umask(previous);
    ASSERT_EQ(error, 0) << std::strerror(error);
    EXPECT_EQ(modeOf(pages / name), 0600u) << "umask " << mask;
    EXPECT_EQ(readFile(pages / name), "<p>contents</p>");
  }
}

// Covers a regular file, a link to an existing file and a dangling link. Each must give EEXIST,
// with nothing written through the name.
TEST_F(PrivateFile, WhatAlreadyStandsAtTheNameIsLeftAsItIs) {
  TemporaryDirectory outside;
  const fs::path target = outside / "target";
  writeFile(target, "target");
  writeFile(pages / "file.html", "someone's");
  fs::create_symlink(target, pages / "link.html");
  fs::create_symlink(outside / "new", pages / "dangling.html");

  for (const std::string name : {"file.html", "link.html", "dangling.html"}) {
    EXPECT_EQ(createPrivateFile(directory.descriptor->get(), name, "page"), EEXIST) << name;
  }
  EXPECT_EQ(readFile(pages / "file.html"), "someone's");
  EXPECT_EQ(readFile(target), "target");
  EXPECT_TRUE(fs::is_symlink(pages / "link.html"));
  // The dangling link's target was not created, so the create did not follow the link.
  EXPECT_FALSE(fs::exists(outside / "new"));
}

// 32 lowercase hex digits is 128 bits. Two different results is only a weak check that the names
// vary.
TEST(RandomPageName, Is128BitsInHexAndDiffersEachTime) {
  const std::optional<std::string> first = randomPageName();
  const std::optional<std::string> second = randomPageName();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}\\.html"))) << *first;
  EXPECT_NE(*first, *second);
}

// --- Written pages and their removal --------------------------------------------------------

class Pages : public PageDirectoryTest {
 protected:
  // Each test gets a new RedirectPages. The test at the end shows that destroying one removes the
  // pages it wrote.
  RedirectPages written;
};

TEST_F(Pages, WritesAPrivatePageThatLeadsToTheUrl) {
  const std::string url = "http://localhost:8000/login?token=secret&next=/";
  const WrittenPage page = written.write(runtime.path().string(), url);
  ASSERT_TRUE(page.path) << page.problem;
  EXPECT_EQ(page.path->parent_path(), pages);
  EXPECT_EQ(modeOf(pages), 0700u);
  EXPECT_EQ(modeOf(*page.path), 0600u);
  EXPECT_EQ(readFile(*page.path), redirectPageText(url));
  // pages() lists the paths in the order they were written; the next test checks this with three
  // pages.
  EXPECT_EQ(written.pages(), std::vector<fs::path>{*page.path});
}

TEST_F(Pages, AreRemovedOneByOneOrAllAtOnce) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 3; ++i) {
    const WrittenPage page = written.write(runtime.path().string(), "http://localhost:8000/" + std::to_string(i));
    ASSERT_TRUE(page.path) << page.problem;
    paths.push_back(*page.path);
  }
  EXPECT_EQ(written.pages(), paths);

  EXPECT_TRUE(written.remove(paths[1]));
  EXPECT_FALSE(fs::exists(paths[1]));
  EXPECT_TRUE(fs::exists(paths[0]) && fs::exists(paths[2]));
  // The page is no longer tracked after its first removal, so removing it again reports false.
  EXPECT_FALSE(written.remove(paths[1])) << "removed twice";
  // A file that is not one of ours is not removed by name.
  writeFile(pages / "other.html", "");
  // remove refuses any path that this RedirectPages did not write, even one inside the page
  // directory.
  EXPECT_FALSE(written.remove(pages / "other.html"));
  EXPECT_TRUE(fs::exists(pages / "other.html"));

  written.removeAll();
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_FALSE(fs::exists(paths[2]));
  EXPECT_TRUE(written.pages().empty());
  EXPECT_TRUE(fs::exists(pages / "other.html"));
}

// Two owners share the page directory. Each removes only its own pages: removeAll on the other
// thread leaves owner's page alone, and owner's page goes only when owner does.
TEST_F(Pages, AreRemovedFromAnotherThreadAndWhenTheOwnerGoes) {
  fs::path first;
  {
    RedirectPages owner;
    const WrittenPage page = owner.write(runtime.path().string(), "http://localhost:8000/");
    ASSERT_TRUE(page.path) << page.problem;
    first = *page.path;
    const WrittenPage second = written.write(runtime.path().string(), "http://localhost:8000/");
    ASSERT_TRUE(second.path) << second.problem;
    // Joined before checking, so the removal has finished by the time the file is looked for.
    std::thread([this] { written.removeAll(); }).join();
    EXPECT_FALSE(fs::exists(*second.path));
    EXPECT_TRUE(fs::exists(first));
  }
  EXPECT_FALSE(fs::exists(first));
}

TEST_F(Pages, AreNotWrittenWhereTheDirectoryIsRefused) {
  TemporaryDirectory outside;
  // The outside directory is private too, so the refusal can only be due to the symbolic link.
  fs::permissions(outside.path(), fs::perms::owner_all);
  fs::create_directory_symlink(outside.path(), pages);
  const WrittenPage page = written.write(runtime.path().string(), "http://localhost:8000/");
  EXPECT_FALSE(page.path);
  EXPECT_NE(page.problem.find("symbolic link"), std::string::npos) << page.problem;
  // Nothing was written through the link into the directory it points to.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(written.pages().empty());
}

}  // namespace
}  // namespace lumivane::posix::testing
