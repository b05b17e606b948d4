// See private_directory.h. The checks are made on the opened directory, not on the name, so a
// link swapped in between the making and the checking is refused rather than followed.
#include "platform/posix/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumivane::posix {

std::variant<std::filesystem::path, std::string> privateDirectory(const std::filesystem::path& path) {
  const std::string name = path.string();
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return name + " cannot be made: " + std::strerror(errno);
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return name + " is not a directory";
    return name + " cannot be opened: " + std::strerror(errno);
  }
  struct stat status {};
  bool stated = ::fstat(descriptor, &status) == 0;
  // Just made, its mode is 0700 narrowed by the umask: widen it to what the owner needs.
  if (stated && made && status.st_uid == ::geteuid() && (status.st_mode & 0777) != 0700) {
    stated = ::fchmod(descriptor, 0700) == 0 && ::fstat(descriptor, &status) == 0;
  }
  ::close(descriptor);
  if (!stated) return name + " cannot be examined";
  if (status.st_uid != ::geteuid()) {
    return name + " belongs to uid " + std::to_string(status.st_uid) + ", not to this user";
  }
  if ((status.st_mode & 077) != 0) return name + " is open to other users";
  if ((status.st_mode & 0700) != 0700) return name + " is not usable by its owner";
  return path;
}

}  // namespace lumivane::posix
