// The command line: nothing starts Lumivane but an empty one or --no-browser; --help and
// --version are answered on standard output with status 0; anything else is refused with
// status 2.
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using Arguments = std::vector<std::string>;

// A repeated --no-browser counts as one. Starting writes nothing to either stream and gives status
// 0.
TEST(CommandLine, AnEmptyOneOrNoBrowserStartsLumivane) {
  const struct {
    const char* name;
    Arguments arguments;
    bool noBrowser;
  } cases[] = {
      {"empty", {}, false},
      {"no browser", {"--no-browser"}, true},
      {"no browser twice", {"--no-browser", "--no-browser"}, true},
  };
  for (const auto& c : cases) {
    // The version text is passed in, so no answer depends on the build's own version.
    const auto answer = readCommandLine(c.arguments, "1.2.3");
    EXPECT_TRUE(answer.start) << c.name;
    EXPECT_EQ(answer.noBrowser, c.noBrowser) << c.name;
    EXPECT_EQ(answer.standardOutput, "") << c.name;
    EXPECT_EQ(answer.standardError, "") << c.name;
    EXPECT_EQ(answer.exitStatus, 0) << c.name;
  }
}

// Whichever of --help and --version comes first decides the answer, and a --no-browser before
// either does not make Lumivane start.
TEST(CommandLine, HelpAndVersionAreAnsweredWithoutStarting) {
  const struct {
    const char* name;
    Arguments arguments;
    const char* startOfOutput;
  } cases[] = {
      {"help", {"--help"}, "Usage: lumivane [--no-browser | --help | --version]\n"},
      {"help after no browser", {"--no-browser", "--help"}, "Usage: lumivane"},
      {"version after no browser", {"--no-browser", "--version"}, "lumivane 1.2.3\n"},
      {"version", {"--version"}, "lumivane 1.2.3\n"},
      {"help before version", {"--help", "--version"}, "Usage: lumivane"},
      {"version before help", {"--version", "--help"}, "lumivane 1.2.3\n"},
      {"help twice", {"--help", "--help"}, "Usage: lumivane"},
  };
  for (const auto& c : cases) {
    const auto answer = readCommandLine(c.arguments, "1.2.3");
    EXPECT_FALSE(answer.start) << c.name;
    // Only the opening of the output is pinned here; the help's option lines are checked
    // separately.
    EXPECT_TRUE(answer.standardOutput.starts_with(c.startOfOutput))
        << c.name << ": " << answer.standardOutput;
    EXPECT_EQ(answer.standardError, "") << c.name;
    EXPECT_EQ(answer.exitStatus, 0) << c.name;
  }
}

TEST(CommandLine, TheVersionIsOneLine) {
  EXPECT_EQ(readCommandLine({"--version"}, "0.1.0").standardOutput, "lumivane 0.1.0\n");
}

TEST(CommandLine, TheHelpNamesEveryOption) {
  const auto help = readCommandLine({"--help"}, "1.2.3").standardOutput;
  // Each option must begin its own line, indented two spaces and followed by a blank, so its
  // mention in the usage line does not count.
  EXPECT_NE(help.find("\n  --no-browser "), std::string::npos) << help;
  EXPECT_NE(help.find("\n  --help "), std::string::npos) << help;
  EXPECT_NE(help.find("\n  --version "), std::string::npos) << help;
}

// Every argument is checked before any answer, so an offender after --help or before --version
// still refuses, and only the first offender is named. An argument starting with a dash is called
// an option; anything else, the empty string included, is called an argument. Standard output
// stays empty, and a second line points to --help.
TEST(CommandLine, AnythingElseIsRefusedWithStatus2AndNamed) {
  const struct {
    const char* name;
    Arguments arguments;
    const char* firstLine;
  } cases[] = {
      {"unknown option", {"--verbose"}, "lumivane: unrecognised option '--verbose'\n"},
      {"short help", {"-h"}, "lumivane: unrecognised option '-h'\n"},
      {"an option with a value", {"--help=all"}, "lumivane: unrecognised option '--help=all'\n"},
      {"a file or address", {"http://localhost:8000/"},
       "lumivane: unrecognised argument 'http://localhost:8000/'\n"},
      {"an empty argument", {""}, "lumivane: unrecognised argument ''\n"},
      {"after --help", {"--help", "extra"}, "lumivane: unrecognised argument 'extra'\n"},
      {"before --version", {"-x", "--version"}, "lumivane: unrecognised option '-x'\n"},
      {"beside --no-browser", {"--no-browser", "--nobrowser"},
       "lumivane: unrecognised option '--nobrowser'\n"},
      {"the first of two is named", {"one", "two"}, "lumivane: unrecognised argument 'one'\n"},
      {"Qt's own options are not taken", {"-platform", "xcb"},
       "lumivane: unrecognised option '-platform'\n"},
  };
  for (const auto& c : cases) {
    const auto answer = readCommandLine(c.arguments, "1.2.3");
    EXPECT_FALSE(answer.start) << c.name;
    // Status 2 sets refusals apart from the 0 of help, version and a normal start.
    EXPECT_EQ(answer.exitStatus, 2) << c.name;
    EXPECT_EQ(answer.standardOutput, "") << c.name;
    EXPECT_EQ(answer.standardError,
              std::string(c.firstLine) + "Try 'lumivane --help' for more information.\n")
        << c.name;
  }
}

}  // namespace
}  // namespace lumivane
