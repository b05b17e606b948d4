// Which addresses go to the browser: web pages only, parsed strictly.
#include "platform/posix/web_address.h"

#include <string>

#include <gtest/gtest.h>

namespace lumivane::posix {
namespace {

// One table row: a name for the generated test, the address, and whether isWebAddress must accept
// it.
struct AddressCase {
  const char* name;
  std::string url;
  bool browsable;
};

// gtest finds PrintTo for the parameter type by argument-dependent lookup and uses it in failure
// messages, so a failing row is shown by its name rather than by its fields.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, OnlyWholeHttpAndHttpsAddressesWithAHostPass) {
  EXPECT_EQ(isWebAddress(GetParam().url), GetParam().browsable) << GetParam().url;
}

// The last argument names each generated test after its row, so names must stay unique and made
// only of letters, digits and underscores. NulInside is built with an explicit length of 18 so
// that the NUL byte stays in the string; a const char* constructor would stop before it.
INSTANTIATE_TEST_SUITE_P(
    Table, WebAddress,
    ::testing::Values(
        AddressCase{"Page", "http://localhost:8000/licenses", true},
        AddressCase{"HandOff", "http://localhost:8000/login?token=a%2Bb&next=%2F%3Fpair%3D1", true},
        AddressCase{"Https", "https://example.org/", true},
        AddressCase{"SchemeInCapitals", "HTTP://localhost:8000/", true},
        AddressCase{"Fragment", "http://localhost:8000/#top", true},
        AddressCase{"IPv6Host", "http://[::1]:8000/", true},
        AddressCase{"Empty", "", false},
        AddressCase{"Relative", "/licenses", false},
        AddressCase{"NoHost", "http:/licenses", false},
        AddressCase{"EmptyHost", "http:///licenses", false},
        AddressCase{"File", "file:///etc/passwd", false},
        AddressCase{"Script", "javascript:alert(1)", false},
        AddressCase{"CustomHandler", "steam://run/1", false},
        AddressCase{"LookAlikeScheme", "httpx://localhost/", false},
        AddressCase{"Blank", "http://localhost:8000/a b", false},
        AddressCase{"LeadingBlank", " http://localhost:8000/", false},
        AddressCase{"NewLine", "http://localhost:8000/\nfile:///etc/passwd", false},
        AddressCase{"NulInside", std::string("http://localhost/\0x", 18), false},
        AddressCase{"NonAscii", "http://localhost:8000/caf\xc3\xa9", false},
        AddressCase{"BadPercent", "http://localhost:8000/%zz", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane::posix
