// Facts about this process that every front end needs: its environment and its bundle.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace lumivane::posix {

// This process's environment. Entries without a name are skipped; of a name defined twice the
// first wins, as getenv sees it.
Environment processEnvironment();

// The displays this process's environment names, for messages about them:
// DISPLAY=":0", WAYLAND_DISPLAY="" (an unset variable shows as empty).
std::string displayNames();

// The absolute path of this program's executable, from /proc/self/exe (links resolved).
std::filesystem::path executablePath();

// The bundle's resource directory: share/lumivane beside the executable's bin/ directory,
// resolved from /proc/self/exe so that a symlink to the executable finds the real bundle.
std::filesystem::path bundleResourceDirectory();

// Flushes standard output and standard error (C and C++ streams alike) and ends the process
// at once with `status`. No static destructor or exit handler runs: threads that are still
// running (the process reapers, Qt's own) must not race them.
[[noreturn]] void flushAndExit(int status);

}  // namespace lumivane::posix
