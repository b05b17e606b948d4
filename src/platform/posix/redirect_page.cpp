// See redirect_page.h.
#include "platform/posix/redirect_page.h"

#include "menubar/percent_encoding.h"
#include "platform/posix/files.h"
#include "platform/posix/unix_basics.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumivane::posix {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

// Replaces the five characters that could end or break out of a quoted attribute with entities, so
// "a&b" becomes "a&amp;b"; every other byte, non-ASCII ones included, is copied unchanged.
std::string escapeHtmlAttribute(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escapeScriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto unicodeEscape = [&out](unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xf];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9 in UTF-8) end a line inside a script string.
    if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      unicodeEscape(static_cast<unsigned char>(text[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
      // The two continuation bytes are already covered by the one escape. The `i + 2 < size` test
      // means a sequence cut off at the end of the text is copied as plain bytes, never read past.
      i += 2;
      continue;
    }
    switch (byte) {
      case '\\': out += "\\\\"; break;
      // Quotes as \u escapes: no quote character of the URL's stands anywhere in the page.
      // An HTML parser ends the script at "</script", and "<!--" changes how it reads on.
      case '"': case '\'': case '<': case '>': case '&': unicodeEscape(byte); break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          unicodeEscape(byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

std::string redirectPageText(std::string_view url) {
  const std::string attribute = escapeHtmlAttribute(url);
  // The page redirects three ways: a meta refresh, a script whose location.replace leaves no
  // history entry, and a plain link. The no-referrer policy keeps the browser from sending a
  // Referer header from this page.
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attribute + "\">\n"
         "<title>Lumivane</title>\n"
         "<script>location.replace(\"" + escapeScriptString(url) + "\");</script>\n"
         "</head><body>\n"
         "<p><a href=\"" + attribute + "\">Continue to Lumivane</a></p>\n"
         "</body></html>\n";
}

std::string fileURL(const std::filesystem::path& path) {
  return "file://" + percentEncode(path.string(), "/");
}

PrivateDirectory openPageDirectory(const std::optional<std::string>& runtimeDirectory) {
  // An unset, empty or relative runtime directory is refused before anything on disk is touched.
  if (!runtimeDirectory || runtimeDirectory->empty()) return {{}, {}, "XDG_RUNTIME_DIR is not set"};
  const std::filesystem::path runtime(*runtimeDirectory);
  if (!runtime.is_absolute()) return {{}, {}, "XDG_RUNTIME_DIR is not an absolute path"};
  return openPrivateDirectory(runtime / kPageDirectoryName);
}

PrivateDirectory openSnapPageDirectory(const std::optional<std::string>& runtimeDirectory,
                                       std::string_view snapName) {
  if (!runtimeDirectory || runtimeDirectory->empty()) return {{}, {}, "XDG_RUNTIME_DIR is not set"};
  const std::filesystem::path runtime(*runtimeDirectory);
  if (!runtime.is_absolute()) return {{}, {}, "XDG_RUNTIME_DIR is not an absolute path"};
  // The name is checked before it is joined into the path "snap.<name>".
  if (!isSnapName(snapName)) return {{}, {}, "\"" + std::string(snapName) + "\" is no snap name"};
  const PrivateDirectory snap = openPrivateDirectory(runtime / ("snap." + std::string(snapName)));
  // When the snap directory was refused, openPrivateDirectoryIn hands back that same refusal.
  return openPrivateDirectoryIn(snap, std::string(kPageDirectoryName));
}

PrivateDirectory openPageDirectoryFor(const BrowserChoice& choice,
                                      const std::optional<std::string>& runtimeDirectory) {
  switch (choice.page) {
    case PagePlace::RuntimeDirectory: return openPageDirectory(runtimeDirectory);
    case PagePlace::SnapDirectory: return openSnapPageDirectory(runtimeDirectory, choice.snapName);
    case PagePlace::None: break;
  }
  // PagePlace::None falls through to here, giving the choice's own reason, or a generic one when
  // it has none.
  return {{}, {}, choice.whyNoPage.empty() ? "no web browser was found" : choice.whyNoPage};
}

// Returns 0 or an errno value. With O_EXCL and O_NOFOLLOW, an existing name, a symbolic link
// included, fails with EEXIST instead of being overwritten or followed.
int createPrivateFile(int directory, const std::string& name, std::string_view contents) {
  const Descriptor file =
      openAt(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file.isOpen()) return errno;
  // Exactly 0600: a umask could have taken the owner's read permission, which the browser needs.
  if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), contents)) {
    // errno is saved before unlinkat can change it; the half-written file is then removed.
    const int error = errno;
    ::unlinkat(directory, name.c_str(), 0);
    return error;
  }
  return 0;
}

// 16 random bytes give 32 hex digits plus ".html". Short reads and EINTR are retried; any other
// failure returns nothing and leaves errno for the caller's message.
std::optional<std::string> randomPageName() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t read = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (read < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(read);
  }
  std::string name;
  for (const unsigned char byte : bytes) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0xf];
  }
  return name + ".html";
}

// Every page still recorded is deleted when this object goes.
RedirectPages::~RedirectPages() { removeAll(); }

WrittenPage RedirectPages::write(const std::optional<std::string>& runtimeDirectory,
                                 std::string_view url) {
  return write(openPageDirectory(runtimeDirectory), url);
}

WrittenPage RedirectPages::write(const PrivateDirectory& directory, std::string_view url) {
  WrittenPage result;
  if (!directory.descriptor) {
    result.problem = directory.problem;
    return result;
  }
  const std::string text = redirectPageText(url);
  // A name taken already (by chance, or by someone who guessed it) is left alone; another is
  // drawn.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<std::string> name = randomPageName();
    if (!name) {
      result.problem = "no random name could be drawn: " + errnoText(errno);
      return result;
    }
    // Each name gets up to three draws: EEXIST draws again, and any other error ends the attempt.
    const int error = createPrivateFile(directory.descriptor->get(), *name, text);
    if (error == EEXIST) continue;
    if (error != 0) {
      result.problem = "the page could not be written in " + directory.path.string() + ": " +
                       errnoText(error);
      return result;
    }
    result.path = directory.path / *name;
    // Only the list is locked; the file itself was made outside the lock. The record keeps a share
    // of the directory's descriptor, so later deletion goes through that same open directory.
    std::lock_guard lock(mutex_);
    pages_.push_back(Page{directory.descriptor, *name, *result.path});
    return result;
  }
  result.problem = "every page name drawn in " + directory.path.string() + " was taken";
  return result;
}

// Returns false for a path this object did not write or has already removed. The unlink runs
// outside the lock, and its own failure still returns true.
bool RedirectPages::remove(const std::filesystem::path& page) {
  std::optional<Page> found;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if (it->path == page) {
        found = std::move(*it);
        pages_.erase(it);
        break;
      }
    }
  }
  if (!found) return false;
  // Relative to the directory that was checked, whatever has been renamed since.
  ::unlinkat(found->directory->get(), found->name.c_str(), 0);
  return true;
}

void RedirectPages::removeAll() {
  std::vector<Page> pages;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out under the lock and the files are deleted after it is released; a
    // page written after the swap stays recorded.
    pages.swap(pages_);
  }
  for (const Page& page : pages) ::unlinkat(page.directory->get(), page.name.c_str(), 0);
}

// A copy of the recorded paths, taken under the lock.
std::vector<std::filesystem::path> RedirectPages::pages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> paths;
  for (const Page& page : pages_) paths.push_back(page.path);
  return paths;
}

}  // namespace lumivane::posix
