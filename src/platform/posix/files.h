// The file manager and file handles of the desktop backend, on plain POSIX calls.
//
// The server log is the one file the launcher writes, and a child inherits it as its standard
// output and error; so the handle here is a bare descriptor that spawnProcess can hand on, and
// every open refuses what is not a regular file, so that a FIFO or a device at a path can
// neither block the main thread nor swallow the log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

// An open file descriptor as a FileHandle. Owns the descriptor and closes it when destroyed.
class DescriptorFile : public FileHandle {
 public:
  // Takes ownership of `descriptor`, which must be open.
  explicit DescriptorFile(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}
  explicit DescriptorFile(int descriptor) : descriptor_(descriptor) {}

  int fileDescriptor() const override { return descriptor_.get(); }

  // lseek to the end. False on an error.
  bool seekToEndOfFile() override;
  // Writes every byte, going on after partial writes and interruptions. False on an error.
  bool writeData(std::string_view bytes) override;

 private:
  Descriptor descriptor_;
};

// Writes every byte of `bytes` to `descriptor`, going on after partial writes and
// interruptions. False on an error.
bool writeAll(int descriptor, std::string_view bytes);

// The user directory named by an XDG base-directory variable: its value when that is an
// absolute path, otherwise (unset, empty or relative, which the XDG rules say to ignore)
// `home` joined with `defaultUnderHome`.
std::filesystem::path xdgBaseDirectory(const Environment& environment, const std::string& variable,
                                       const std::filesystem::path& defaultUnderHome,
                                       const std::filesystem::path& home);

// FileManager::replaceFileAtPath and removeItemAtPath (see platform.h), for every file manager
// that works on the real file system.
std::optional<FileError> replaceFile(const std::filesystem::path& path, std::string_view contents,
                                     unsigned posixPermissions);
std::optional<FileError> removeFile(const std::filesystem::path& path);

// The file manager for this user. `environment` is the launcher's own; it decides the user
// directories (HOME, XDG_DATA_HOME for application support and, with applications/ below
// it, the user's applications; XDG_STATE_HOME for the library; XDG_CONFIG_HOME with
// autostart/ below it for autostart) and the local applications folders (applications/ in
// each folder of XDG_DATA_DIRS, /usr/local/share and /usr/share by default).
std::unique_ptr<FileManager> makeFileManager(Environment environment);

}  // namespace lumivane::posix
