// A directory only this user can enter, in a place others can write to (/tmp): made 0700 when
// missing, and trusted only when it is a real directory of this user's with no access for
// anyone else. Another user who made it first, or put a link in its place, would otherwise
// see or take over what is kept there.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace lumivane::posix {

// The directory once it passes the checks, or why it does not (for a message to the user).
std::variant<std::filesystem::path, std::string> privateDirectory(const std::filesystem::path& path);

}  // namespace lumivane::posix
