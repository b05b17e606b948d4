// The file manager on POSIX calls. Every call returns a result instead of throwing; the
// std::filesystem calls use their error_code overloads.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace lumivane::posix {

namespace fs = std::filesystem;

bool DescriptorFile::seekToEndOfFile() { return ::lseek(descriptor_.get(), 0, SEEK_END) >= 0; }

bool DescriptorFile::writeData(std::string_view bytes) {
  return writeAll(descriptor_.get(), bytes);
}

bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

fs::path xdgBaseDirectory(const Environment& environment, const std::string& variable,
                          const fs::path& defaultUnderHome, const fs::path& home) {
  const auto found = environment.find(variable);
  if (found != environment.end()) {
    fs::path value(found->second);
    if (value.is_absolute()) return value;
  }
  return home / defaultUnderHome;
}

namespace {

// HOME when set and not empty, else the password database's entry for this user; empty when
// neither is known.
fs::path homeDirectory(const Environment& environment) {
  const auto home = environment.find("HOME");
  if (home != environment.end() && !home->second.empty()) return fs::path(home->second);
  const std::optional<UserEntry> user = lookUpUser(::getuid());
  return user ? fs::path(user->home) : fs::path();
}

bool isRegularFile(int descriptor, struct stat* status) {
  return ::fstat(descriptor, status) == 0 && S_ISREG(status->st_mode);
}

class PosixFileManager : public FileManager {
 public:
  explicit PosixFileManager(Environment environment) : environment_(std::move(environment)) {}

  std::vector<fs::path> urlsForDirectory(SearchPathDirectory directory,
                                         SearchPathDomain domain) override {
    if (domain == SearchPathDomain::Local) {
      if (directory != SearchPathDirectory::Applications) return {};
      return localApplicationFolders();
    }
    const fs::path home = homeDirectory(environment_);
    fs::path found;
    switch (directory) {
      case SearchPathDirectory::ApplicationSupport:
        found = xdgBaseDirectory(environment_, "XDG_DATA_HOME", ".local/share", home);
        break;
      case SearchPathDirectory::Applications:
        found = xdgBaseDirectory(environment_, "XDG_DATA_HOME", ".local/share", home) /
                "applications";
        break;
      case SearchPathDirectory::Library:
        found = xdgBaseDirectory(environment_, "XDG_STATE_HOME", ".local/state", home);
        break;
      case SearchPathDirectory::Autostart:
        found = xdgBaseDirectory(environment_, "XDG_CONFIG_HOME", ".config", home) / "autostart";
        break;
    }
    // Without a home the default would be relative to wherever the launcher happens to run.
    if (!found.is_absolute()) return {};
    return {found};
  }

  bool createDirectory(const fs::path& path, bool withIntermediates) override {
    std::error_code error;
    if (withIntermediates) {
      fs::create_directories(path, error);
    } else {
      fs::create_directory(path, error);
    }
    return fs::is_directory(path, error);
  }

  bool fileExistsAtPath(const fs::path& path) override {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
  }

  bool directoryExistsAtPath(const fs::path& path) override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  std::optional<FileError> replaceFileAtPath(const fs::path& path, std::string_view contents,
                                             unsigned posixPermissions) override {
    return replaceFile(path, contents, posixPermissions);
  }

  std::optional<FileError> removeItemAtPath(const fs::path& path) override {
    return removeFile(path);
  }

  bool createFileAtPath(const fs::path& path, std::string_view contents,
                        std::optional<unsigned> posixPermissions) override {
    // O_EXCL with O_NOFOLLOW: an existing file is left alone, and a link, dangling or not,
    // never leads to a file created elsewhere.
    const mode_t mode = posixPermissions ? static_cast<mode_t>(*posixPermissions & 07777) : 0666;
    DescriptorFile file(openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (file.fileDescriptor() < 0) return false;
    // The umask narrowed the mode given to open; permissions that were asked for are meant
    // exactly.
    bool written = !posixPermissions || ::fchmod(file.fileDescriptor(), mode) == 0;
    written = written && file.writeData(contents);
    if (!written) {
      // The file is ours (O_EXCL): take back a half-made one.
      ::unlink(path.c_str());
    }
    return written;
  }

  std::shared_ptr<FileHandle> fileHandleForWritingToURL(const fs::path& path) override {
    // O_NONBLOCK so that opening a FIFO without a reader fails at once instead of waiting for
    // one; it is cleared again once the file is known to be a regular file.
    Descriptor opened = openFile(path, O_WRONLY | O_APPEND | O_NONBLOCK);
    if (!opened.isOpen()) return nullptr;
    const int descriptor = opened.get();
    auto file = std::make_shared<DescriptorFile>(std::move(opened));
    struct stat status {};
    if (!isRegularFile(descriptor, &status)) return nullptr;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) return nullptr;
    return file;
  }

  std::optional<std::string> contentsOfFile(const fs::path& path, std::size_t maxBytes) override {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const Descriptor file = openFile(path, O_RDONLY | O_NONBLOCK);
    if (!file.isOpen()) return std::nullopt;
    const int descriptor = file.get();
    struct stat status {};
    if (!isRegularFile(descriptor, &status)) return std::nullopt;
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) return std::nullopt;
    // The file may grow between fstat and read: read one byte past the limit to notice.
    std::string contents;
    std::vector<char> buffer(64 * 1024);
    while (contents.size() <= maxBytes) {
      const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) return contents;
      contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

 private:
  // applications/ in each absolute folder of XDG_DATA_DIRS, in its order; relative ones are
  // ignored, as the XDG rules say.
  std::vector<fs::path> localApplicationFolders() const {
    const auto variable = environment_.find("XDG_DATA_DIRS");
    const std::string list = variable != environment_.end() && !variable->second.empty()
                                 ? variable->second
                                 : std::string("/usr/local/share/:/usr/share/");
    std::vector<fs::path> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t colon = std::min(list.find(':', start), list.size());
      const fs::path folder(list.substr(start, colon - start));
      if (folder.is_absolute()) folders.push_back(folder / "applications");
      start = colon + 1;
    }
    return folders;
  }

  Environment environment_;
};

FileError errorAt(const fs::path& path, int error) {
  return FileError{path, errnoText(error)};
}

// Makes `directory` and every missing directory above it with permissions 0700.
std::optional<FileError> makeDirectories(const fs::path& directory) {
  fs::path made;
  for (const fs::path& part : directory) {
    made /= part;
    struct stat status {};
    if (::stat(made.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return errorAt(made, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return errorAt(made, errno);
    // Made meanwhile by someone else: what follows finds out whether it is a directory.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return errorAt(made, errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileError> replaceFile(const fs::path& path, std::string_view contents,
                                     unsigned posixPermissions) {
  const fs::path directory = path.parent_path();
  if (std::optional<FileError> error = makeDirectories(directory)) return error;
  // A hidden name without the file's extension: nobody who lists the folder's entries by
  // their extension takes the half-written file for one.
  std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return errorAt(directory, errno);
  std::optional<FileError> failed;
  {
    DescriptorFile file(descriptor);
    if (::fchmod(descriptor, static_cast<mode_t>(posixPermissions & 07777)) != 0 ||
        !file.writeData(contents) || ::fsync(descriptor) != 0) {
      failed = errorAt(path, errno);
    }
  }
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) failed = errorAt(path, errno);
  if (failed) {
    ::unlink(temporary.c_str());
    return failed;
  }
  // The rename itself reaches the disk with the directory.
  const Descriptor folder = openFile(directory, O_RDONLY | O_DIRECTORY);
  if (folder.isOpen()) ::fsync(folder.get());
  return std::nullopt;
}

std::optional<FileError> removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return errorAt(path, errno);
}

std::unique_ptr<FileManager> makeFileManager(Environment environment) {
  return std::make_unique<PosixFileManager>(std::move(environment));
}

}  // namespace lumivane::posix
