// See web_address.h.
#include "platform/posix/web_address.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace lumivane::posix {

namespace {

std::string_view textOf(const UriTextRangeA& range) {
  // An absent component has null pointers and is read as empty.
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

}  // namespace

bool isWebAddress(std::string_view url) {
  if (url.empty()) return false;
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, url.data(), url.data() + url.size(), &errorPos) != URI_SUCCESS) {
    return false;
  }
  std::string scheme(textOf(uri.scheme));
  // The scheme is lowercased, so "HTTPS" and "Http" match as well.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The host test runs before the free below, since the ranges lie inside the parsed structure's
  // data.
  const bool hasHost = !textOf(uri.hostText).empty();
  // Reached only after a successful parse; a failed parse returns earlier without freeing
  // anything.
  uriFreeUriMembersA(&uri);
  return (scheme == "http" || scheme == "https") && hasHost;
}

}  // namespace lumivane::posix
