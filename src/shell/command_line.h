// What the command line asks for. Lumivane takes one option to run, `--no-browser`; `--help`
// and `--version` are answered with a short text before anything is started (no display, no
// lock, no server), and anything else is refused with a message and status 2, as command-line
// programs on Debian do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// The option that starts Lumivane without opening a page (what the login entry runs).
inline constexpr std::string_view kNoBrowserOption = "--no-browser";

struct CommandLineAnswer {
  // True: go on and start Lumivane; the text fields are empty.
  bool start = false;
  // With `start`: the launch opens no page of its own (--no-browser).
  bool noBrowser = false;
  // Otherwise print these (either may be empty) and exit with this status.
  std::string standardOutput;
  std::string standardError;
  int exitStatus = 0;
};

// The answer to `arguments` (argv after argv[0]). `version` is the program's version.
CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments,
                                  std::string_view version);

}  // namespace lumivane
