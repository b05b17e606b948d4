// A directory only this user can enter, in a place others may write to (/tmp, or a runtime
// directory named by the environment): made 0700 when missing, and trusted only when it is a
// real directory of this user's, with every permission for its owner and none for anyone
// else. Another user who made it first, or put a link in its place, would otherwise see or
// take over what is kept there. The checks are made on the opened directory, not on the name,
// so a link swapped in between the making and the checking is refused rather than followed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

// A private directory, open, or why it cannot be used.
struct PrivateDirectory {
  std::shared_ptr<Descriptor> descriptor;  // null when `problem` says why
  std::filesystem::path path;
  std::string problem;  // for people: names the path and what is wrong with it
};

// Opens the directory at the absolute `path`, creating it with mode 0700 when it is missing
// (whatever the umask). Refused when what stands there is not a directory (a symbolic link is
// never followed), belongs to another user than `owner` (this process's effective user unless
// a test names another), gives any permission to group or others, or lacks any of the
// owner's.
PrivateDirectory openPrivateDirectory(const std::filesystem::path& path,
                                      std::uint32_t owner = ::geteuid());

// The same for `name` inside the private directory `parent`, reached through its open
// descriptor, so that nothing swapped in at the parent's path since its checks is followed.
// Refused as `parent` was when it was refused.
PrivateDirectory openPrivateDirectoryIn(const PrivateDirectory& parent, const std::string& name,
                                        std::uint32_t owner = ::geteuid());

}  // namespace lumivane::posix
