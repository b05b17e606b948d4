// See private_directory.h.
#include "platform/posix/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lumivane::posix {

namespace {

std::string describeErrno(int error) { return std::strerror(error); }

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

int openAtRetrying(int directory, const char* name, int flags) {
  int descriptor;
  do {
    descriptor = ::openat(directory, name, flags);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// The last part of `path`, in the directory open as `parentDescriptor` (the rest of `path`).
PrivateDirectory openPrivateDirectoryAt(int parentDescriptor, const std::filesystem::path& path) {
  PrivateDirectory result;
  result.path = path;
  const std::string name = path.filename().string();
  const bool created = ::mkdirat(parentDescriptor, name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    result.problem = path.string() + " cannot be made: " + describeErrno(errno);
    return result;
  }
  auto directory = std::make_shared<Descriptor>(
      openAtRetrying(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory->get() < 0) {
    const int error = errno;
    // With O_DIRECTORY a link at the name fails as ENOTDIR, as a file does: look at which.
    struct stat standing {};
    if (::fstatat(parentDescriptor, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(standing.st_mode)) {
      result.problem = path.string() + " is a symbolic link";
    } else if (error == ENOTDIR) {
      result.problem = path.string() + " is not a directory";
    } else {
      result.problem = path.string() + " cannot be opened: " + describeErrno(error);
    }
    return result;
  }
  struct stat status {};
  if (::fstat(directory->get(), &status) != 0) {
    result.problem = path.string() + " cannot be examined: " + describeErrno(errno);
    return result;
  }
  if (!S_ISDIR(status.st_mode)) {
    result.problem = path.string() + " is not a directory";
    return result;
  }
  if (status.st_uid != ::geteuid()) {
    result.problem = path.string() + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    return result;
  }
  // The umask may have narrowed a directory made just now; it is ours, so it gets its mode.
  if (created && (status.st_mode & 0777) != 0700 && ::fchmod(directory->get(), 0700) == 0) {
    status.st_mode = (status.st_mode & ~0777) | 0700;
  }
  if ((status.st_mode & 077) != 0) {
    result.problem = path.string() + " is open to other users (mode " + octalMode(status.st_mode) + ")";
    return result;
  }
  if ((status.st_mode & 0700) != 0700) {
    result.problem = path.string() + " is not usable by its owner (mode " + octalMode(status.st_mode) + ")";
    return result;
  }
  result.descriptor = std::move(directory);
  return result;
}

}  // namespace

Descriptor::~Descriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

PrivateDirectory openPrivateDirectory(const std::filesystem::path& path) {
  const std::filesystem::path parentPath = path.parent_path();
  const Descriptor parent(
      openAtRetrying(AT_FDCWD, parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    PrivateDirectory result;
    result.path = path;
    result.problem = parentPath.string() + " cannot be used: " + describeErrno(errno);
    return result;
  }
  return openPrivateDirectoryAt(parent.get(), path);
}

PrivateDirectory openPrivateDirectoryIn(const PrivateDirectory& parent, const std::string& name) {
  if (!parent.descriptor) return parent;
  return openPrivateDirectoryAt(parent.descriptor->get(), parent.path / name);
}

}  // namespace lumivane::posix
