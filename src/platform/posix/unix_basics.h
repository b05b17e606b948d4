// The small routines every POSIX file of the backend needs, written once: an owned file
// descriptor, open and openat with one set of base flags and retried when interrupted, an
// errno as text, the user database's entry for a uid, the blank-separated words of a line and
// an X display name taken apart.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::posix {

// An open file descriptor, closed when its owner goes. -1 owns nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

// What every open here carries: no child inherits the descriptor, and a terminal opened by
// name never becomes the launcher's controlling terminal. Callers add O_NOFOLLOW, O_NONBLOCK
// and the like where they need them.
inline constexpr int kOpenBaseFlags = O_CLOEXEC | O_NOCTTY;

// Opens `path` relative to the open directory `directory` (AT_FDCWD: the working directory)
// with kOpenBaseFlags | `flags`, and `mode` for a file it creates, again while interrupted.
// Owns nothing on failure, with errno saying why.
Descriptor openAt(int directory, const char* path, int flags, mode_t mode = 0);
Descriptor openFile(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The text of an errno value, for people ("No such file or directory"). Safe on any thread.
std::string errnoText(int error);

// What the user database knows of a user.
struct UserEntry {
  std::string name;  // the login name; may be empty
  std::string home;  // the home directory; may be empty
};

// The user database's entry for `uid`; empty when it has none or cannot be read. The buffer
// starts at the size the system suggests and doubles while too small, up to 1 MiB.
std::optional<UserEntry> lookUpUser(std::uint32_t uid);

// The login name of `uid` from the user database, when it has a non-empty one.
std::optional<std::string> userName(std::uint32_t uid);

// The words of `line` separated by blanks (spaces and tabs); no quoting. Views into `line`.
std::vector<std::string_view> blankSeparatedWords(std::string_view line);

// An X display name, "[host]:display[.screen]".
struct XDisplayName {
  std::string host;  // empty or "unix" for a server on this computer
  unsigned display = 0;
  unsigned screen = 0;
  bool isLocal() const { return host.empty() || host == "unix"; }
};

// `name` taken apart; empty when it is not a display name (no colon, no display number,
// something other than digits after it, or DECnet's "host::display").
std::optional<XDisplayName> parseXDisplay(std::string_view name);

}  // namespace lumivane::posix
