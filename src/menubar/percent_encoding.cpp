// See percent_encoding.h.
#include "menubar/percent_encoding.h"

namespace lumivane {

// Every byte is encoded unless it is unreserved or appears in `alsoKept`. encodeQueryValue, for
// example, also keeps "/?:@".
std::string percentEncode(std::string_view text, std::string_view alsoKept) {
  // Upper-case digits, as URI producers should use (RFC 3986, 2.1).
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The unsigned cast makes bytes above 0x7F index kHex correctly, so byte 0xE9 becomes "%E9"
    // (kHex[14], kHex[9]).
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || alsoKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace lumivane
