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
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return name + " cannot be made: " + std::strerror(errno);
  }
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return name + " is not a directory";
    return name + " cannot be opened: " + std::strerror(errno);
  }
  struct stat status {};
  const bool stated = ::fstat(descriptor, &status) == 0;
  ::close(descriptor);
  if (!stated) return name + " cannot be examined";
  if (status.st_uid != ::getuid()) {
    return name + " belongs to uid " + std::to_string(status.st_uid) + ", not to this user";
  }
  if ((status.st_mode & 077) != 0) return name + " is open to other users";
  return path;
}

}  // namespace lumivane::posix
