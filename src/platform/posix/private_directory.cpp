// See private_directory.h.
#include "platform/posix/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace lumivane::posix {

namespace {

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The last part of `path`, in the directory open as `parentDescriptor` (the rest of `path`).
PrivateDirectory openPrivateDirectoryAt(int parentDescriptor, const std::filesystem::path& path,
                                        std::uint32_t owner) {
  PrivateDirectory result;
  result.path = path;
  const std::string name = path.filename().string();
  const bool created = ::mkdirat(parentDescriptor, name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    result.problem = path.string() + " cannot be made: " + errnoText(errno);
    return result;
  }
  // The umask may have narrowed the mode, even so far that its owner could not open it. What
  // the name stands for afterwards is checked on the opened directory below, whatever this
  // call reached.
  if (created) ::fchmodat(parentDescriptor, name.c_str(), 0700, 0);
  auto directory = std::make_shared<Descriptor>(
      openAt(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!directory->isOpen()) {
    const int error = errno;
    // With O_DIRECTORY a link at the name fails as ENOTDIR, as a file does: look at which.
    struct stat standing {};
    if (::fstatat(parentDescriptor, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(standing.st_mode)) {
      result.problem = path.string() + " is a symbolic link";
    } else if (error == ENOTDIR) {
      result.problem = path.string() + " is not a directory";
    } else {
      result.problem = path.string() + " cannot be opened: " + errnoText(error);
    }
    return result;
  }
  struct stat status {};
  if (::fstat(directory->get(), &status) != 0) {
    result.problem = path.string() + " cannot be examined: " + errnoText(errno);
    return result;
  }
  if (!S_ISDIR(status.st_mode)) {
    result.problem = path.string() + " is not a directory";
    return result;
  }
  if (status.st_uid != owner) {
    result.problem =
        path.string() + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    return result;
  }
  if ((status.st_mode & 077) != 0) {
    result.problem =
        path.string() + " is open to other users (mode " + octalMode(status.st_mode) + ")";
    return result;
  }
  if ((status.st_mode & 0700) != 0700) {
    result.problem =
        path.string() + " is not usable by its owner (mode " + octalMode(status.st_mode) + ")";
    return result;
  }
  result.descriptor = std::move(directory);
  return result;
}

}  // namespace

PrivateDirectory openPrivateDirectory(const std::filesystem::path& path, std::uint32_t owner) {
  const std::filesystem::path parentPath = path.parent_path();
  const Descriptor parent = openFile(parentPath, O_RDONLY | O_DIRECTORY);
  if (!parent.isOpen()) {
    PrivateDirectory result;
    result.path = path;
    result.problem = parentPath.string() + " cannot be used: " + errnoText(errno);
    return result;
  }
  return openPrivateDirectoryAt(parent.get(), path, owner);
}

PrivateDirectory openPrivateDirectoryIn(const PrivateDirectory& parent, const std::string& name,
                                        std::uint32_t owner) {
  if (!parent.descriptor) return parent;
  return openPrivateDirectoryAt(parent.descriptor->get(), parent.path / name, owner);
}

}  // namespace lumivane::posix
