// The answers to --help, --version, --no-browser and to arguments Lumivane does not take.
#include "shell/command_line.h"

#include <algorithm>
#include <utility>

namespace lumivane {
namespace {

// Printed on standard output with exit status 0 through `printed`.
constexpr std::string_view kHelp =
    "Usage: lumivane [--no-browser | --help | --version]\n"
    "\n"
    "Starts Lumivane's server, waits until it answers on 127.0.0.1:8000 and opens its\n"
    "main page in the web browser. Lumivane then lives as an icon in the system tray\n"
    "(a small window where there is no tray, the terminal where there is no display),\n"
    "from which its pages are opened again and Lumivane is quit. Started while it\n"
    "runs, it opens the main page in the running one.\n"
    "\n"
    "  --no-browser  start the server, or use the one running, but open no page until\n"
    "                asked to (what the menu's Start at Login runs at login); while\n"
    "                Lumivane runs, leave the running one as it is\n"
    "  --help        show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "See lumivane(1) for the files it uses.\n";

constexpr int kUsageError = 2;

// Leaves `start` false and `exitStatus` 0, so the caller prints the text and exits successfully.
CommandLineAnswer printed(std::string text) {
  CommandLineAnswer answer;
  answer.standardOutput = std::move(text);
  return answer;
}

// Leaves `start` false; the message goes to standard error with the usage status.
CommandLineAnswer refused(std::string message) {
  CommandLineAnswer answer;
  answer.standardError = std::move(message);
  answer.exitStatus = kUsageError;
  return answer;
}

}  // namespace

CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments,
                                  std::string_view version) {
  // An argument Lumivane does not know is refused even beside --help, so that a mistyped
  // command line never passes silently.
  const auto unknown = std::find_if(arguments.begin(), arguments.end(), [](const std::string& a) {
    // Matching is exact, so "--help=x", a positional word or a repeated-looking variant all count
    // as unknown.
    return a != "--help" && a != "--version" && a != kNoBrowserOption;
  });
  if (unknown != arguments.end()) {
    // Anything beginning with "-" is called an option and anything else an argument: "--verbose"
    // gives "lumivane: unrecognised option '--verbose'".
    std::string kind = unknown->starts_with("-") ? "option" : "argument";
    return refused("lumivane: unrecognised " + kind + " '" + *unknown + "'\n" +
                   "Try 'lumivane --help' for more information.\n");
  }
  // The first of --help and --version decides, as with most programs.
  const auto question = std::find_if(arguments.begin(), arguments.end(), [](const std::string& a) {
    return a == "--help" || a == "--version";
  });
  if (question == arguments.end()) {
    CommandLineAnswer answer;
    answer.start = true;
    // Only known arguments remain here, and none is --help or --version, so any argument left must
    // be --no-browser. Giving it twice still just sets the flag.
    answer.noBrowser = !arguments.empty();
    return answer;
  }
  // For "--version --help" the search stops at --version first, so the version is printed.
  if (*question == "--help") return printed(std::string(kHelp));
  return printed("lumivane " + std::string(version) + "\n");
}

}  // namespace lumivane
