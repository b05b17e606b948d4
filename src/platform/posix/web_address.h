// Which addresses may be handed to a browser. The desktop's opener starts whatever handler
// is registered for a scheme, so only web pages go there.
#pragma once

#include <string_view>

namespace lumivane::posix {

// True when `url` is, as a whole, a valid RFC 3986 URI with the scheme http or https (in any
// case) and a host. False for anything else: relative references, other schemes (file:,
// javascript:, custom handlers), blanks or bytes outside the URI grammar.
bool isWebAddress(std::string_view url);

}  // namespace lumivane::posix
