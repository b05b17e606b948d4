/*
 * Reads facts about the running process from the system: its environment out of `environ`, the
 * display variables for messages, and its executable's path from /proc/self/exe, from which the
 * bundle's resource directory is derived. `flushAndExit` ends the process after flushing the C and
 * C++ output streams.
 */
#include "platform/posix/process_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

extern char** environ;

namespace lumivane::posix {

Environment processEnvironment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // An entry with no '=' or with an empty name before it is skipped.
    if (equals == std::string_view::npos || equals == 0) continue;
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return env;
}

std::string displayNames() {
  const auto quoted = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) + "=\"" + (value ? value : "") + "\"";
  };
  return quoted("DISPLAY") + ", " + quoted("WAYLAND_DISPLAY");
}

std::filesystem::path executablePath() {
  std::error_code error;
  // On failure the error_code overload returns an empty path, so an unreadable link gives an empty
  // result.
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // A program replaced while it runs (an upgrade) reads as "PATH (deleted)"; PATH then holds
  // its newer self.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::filesystem::path bundleResourceDirectory() {
  std::error_code error;
  const std::filesystem::path executable = executablePath();
  const std::filesystem::path resources = executable.parent_path() / ".." / "share" / "lumivane";
  std::filesystem::path canonical = std::filesystem::weakly_canonical(resources, error);
  // weakly_canonical resolves links in the part that exists; when it fails,
  // /opt/x/bin/../share/lumivane is still tidied lexically to /opt/x/share/lumivane.
  return error ? resources.lexically_normal() : canonical;
}

void flushAndExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  // A null argument flushes every C stream; `_exit` then skips atexit handlers and static
  // destructors.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace lumivane::posix
