// Percent-encoding, for the hand-off URL's query and for the file:// URL of a page alike. Pure
// text, with no system calls, so that the core and the backends can both use it.
#pragma once

#include <string>
#include <string_view>

namespace lumivane {

// `text` with every byte percent-encoded (upper-case hexadecimal digits) except the unreserved
// characters (letters, digits, "-", ".", "_", "~") and the characters in `alsoKept`.
std::string percentEncode(std::string_view text, std::string_view alsoKept);

}  // namespace lumivane
