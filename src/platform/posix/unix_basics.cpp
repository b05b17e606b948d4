// See unix_basics.h.
#include "platform/posix/unix_basics.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace lumivane::posix {

// The moved-from object is left at -1, so its destructor closes nothing and only the new owner
// closes the descriptor.
Descriptor::Descriptor(Descriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // The self-check matters: without it, moving an object into itself would close the descriptor it
  // is about to keep.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  // close is not retried on EINTR: on Linux the descriptor is released either way.
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Retries only while openat fails with EINTR; any other failure returns a Descriptor of -1, with
// errno still set by the last openat.
Descriptor openAt(int directory, const char* path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = ::openat(directory, path, kOpenBaseFlags | flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  return Descriptor(descriptor);
}

Descriptor openFile(const std::filesystem::path& path, int flags, mode_t mode) {
  return openAt(AT_FDCWD, path.c_str(), flags, mode);
}

std::string errnoText(int error) {
  // The GNU strerror_r: it returns the text, in `buffer` or in a static string of its own.
  char buffer[256];
  // The returned char* may point into `buffer`, so it is copied into the std::string before
  // `buffer` goes out of scope.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::optional<UserEntry> lookUpUser(std::uint32_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when the system has no suggestion; 4096 is used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error =
        ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    // Each ERANGE doubles the buffer, for example 4096, 8192, 16384 and so on; once it is 1 MiB or
    // more, an ERANGE falls through and returns empty.
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    // A missing name or home directory becomes an empty string rather than a null pointer.
    return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
  }
}

std::optional<std::string> userName(std::uint32_t uid) {
  std::optional<UserEntry> entry = lookUpUser(uid);
  if (!entry || entry->name.empty()) return std::nullopt;
  return std::move(entry->name);
}

std::vector<std::string_view> blankSeparatedWords(std::string_view line) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // Leading, doubled and trailing blanks yield no empty words: " a\t b " gives {"a", "b"}, and a
  // blank-only line gives none.
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

namespace {

// Digits only (from_chars takes no sign for an unsigned), and a value that fits.
std::optional<unsigned> parseNumber(std::string_view digits) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stopped, error] = std::from_chars(digits.data(), end, value, 10);
  // A trailing non-digit such as "0x" or "1 " leaves `stopped` short of `end`; an empty string or
  // a value above unsigned's range sets `error`.
  if (error != std::errc() || stopped != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<XDisplayName> parseXDisplay(std::string_view name) {
  // The last colon separates host from display, so "localhost:10.2" gives host "localhost",
  // display 10, screen 2.
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = name.substr(0, colon);
  // A host that ends in ':' means the name had "::" before the display number (DECnet), which is
  // refused.
  if (!host.empty() && host.back() == ':') return std::nullopt;
  const std::string_view rest = name.substr(colon + 1);
  const std::size_t dot = rest.find('.');
  // With no dot, substr(0, npos) takes the whole rest; an empty rest, as in "host:" or ":.1",
  // fails parseNumber.
  const std::optional<unsigned> display = parseNumber(rest.substr(0, dot));
  if (!display) return std::nullopt;
  XDisplayName parsed{std::string(host), *display, 0};
  if (dot != std::string_view::npos) {
    const std::optional<unsigned> screen = parseNumber(rest.substr(dot + 1));
    if (!screen) return std::nullopt;
    parsed.screen = *screen;
  }
  return parsed;
}

}  // namespace lumivane::posix
