// A fresh directory for one test (or one test process), removed with everything in it when
// the object goes. Every C++ test that needs real files, sockets or FIFOs makes its place here.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lumivane::tests {

class TemporaryDirectory {
 public:
  // Made under TMPDIR (else /tmp) as `<prefix>-XXXXXX`. Throws when no directory could be
  // made: a test must never go on with an empty path, which would put its files in the
  // working directory and then remove them from there.
  explicit TemporaryDirectory(std::string_view prefix = "lumivane") {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    // Canonical, so that paths the code under test resolves compare equal to ours even when
    // TMPDIR leads through a symbolic link.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumivane::tests
