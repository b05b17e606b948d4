// The instance lock on flock. flock, unlike fcntl record locks, belongs to the open file
// description: two opens in one process exclude each other too, and closing an unrelated
// descriptor for the same file does not drop it.
#include "platform/posix/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace lumivane::posix {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& lockFile) {
  Descriptor file = openFile(lockFile, O_RDWR | O_CREAT, 0600);
  if (!file.isOpen()) return std::nullopt;
  int locked;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::nullopt;
  return InstanceLock(std::move(file));
}

}  // namespace lumivane::posix
