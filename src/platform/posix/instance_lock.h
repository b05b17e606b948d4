// The single-instance lock: an exclusive flock on a file. The kernel drops it when the holder
// dies in any way, kill -9 included, so there is never a stale lock to clean up.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

class InstanceLock {
 public:
  // Creates `lockFile` if needed (mode 0600) and locks it without waiting. Empty when another
  // holder has it, or when the file cannot be opened.
  // The lock is released when the object goes (its descriptor is closed); it moves, and
  // does not copy.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& lockFile);

 private:
  explicit InstanceLock(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}
  Descriptor descriptor_;
};

}  // namespace lumivane::posix
