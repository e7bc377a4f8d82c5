/*
 * Table test of parse_listen_address and format_socket_address: only a numeric IPv4 or bracketed
 * IPv6 address with a port is accepted. The formatter writes lowercase hex with the longest run of
 * zero groups shortened to "::".
 */
#include "host/listen_address.h"

#include <gtest/gtest.h>

namespace mirta {
namespace {

struct AddressCase {
  const char* text;
  const char* formatted;  // nullptr: rejected
};

class ListenAddressTest : public testing::TestWithParam<AddressCase> {};

// A rejected row only checks that no address comes back; an accepted row must parse and format to
// exactly the expected text.
TEST_P(ListenAddressTest, ParsesStrictlyAndFormatsStandard) {
  const auto address = parse_listen_address(GetParam().text);
  if (GetParam().formatted == nullptr) {
    EXPECT_FALSE(address.has_value()) << GetParam().text;
    return;
  }
  ASSERT_TRUE(address.has_value()) << GetParam().text;
  EXPECT_EQ(format_socket_address(*address), GetParam().formatted);
}

// Leading zeros in the port are accepted (00080 gives 80) but not in an octet. A lone zero group
// stays written out, and of two equal zero runs only the first is shortened, as [1:0:0:2:3:0:0:4]
// gives [1::2:3:0:0:4]. Zone suffixes and bracketed IPv4 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ListenAddressTest,
    testing::Values(
        AddressCase{"0.0.0.0:50053", "0.0.0.0:50053"}, AddressCase{"127.0.0.1:0", "127.0.0.1:0"},
        AddressCase{"255.255.255.255:65535", "255.255.255.255:65535"},
        AddressCase{"1.2.3.4:00080", "1.2.3.4:80"}, AddressCase{"[::]:50053", "[::]:50053"},
        AddressCase{"[::1]:9", "[::1]:9"},
        AddressCase{"[2001:DB8:0:0:0:0:0:1]:1", "[2001:db8::1]:1"},
        AddressCase{"[1:0:0:2:0:0:0:3]:1", "[1:0:0:2::3]:1"},
        AddressCase{"[1:0:2:3:4:5:6:7]:1", "[1:0:2:3:4:5:6:7]:1"},
        AddressCase{"[1:0:0:2:3:0:0:4]:1", "[1::2:3:0:0:4]:1"},
        AddressCase{"[fe80::]:1", "[fe80::]:1"},
        AddressCase{"[::ffff:10.0.0.1]:1", "[::ffff:10.0.0.1]:1"},
        // Rejected: names, blanks, bad ports, bad forms.
        AddressCase{"localhost:50053", nullptr}, AddressCase{" 0.0.0.0:50053", nullptr},
        AddressCase{"0.0.0.0:50053 ", nullptr}, AddressCase{"0.0.0.0: 1", nullptr},
        AddressCase{"0.0.0.0:65536", nullptr}, AddressCase{"0.0.0.0:99999999999999999999", nullptr},
        AddressCase{"0.0.0.0:", nullptr}, AddressCase{"0.0.0.0:+1", nullptr},
        AddressCase{"0.0.0.0", nullptr}, AddressCase{"", nullptr}, AddressCase{"1.2.3:4", nullptr},
        AddressCase{"1.2.3.4.5:6", nullptr}, AddressCase{"01.2.3.4:5", nullptr},
        AddressCase{"256.0.0.1:5", nullptr}, AddressCase{"::1:50053", nullptr},
        AddressCase{"[::1]", nullptr}, AddressCase{"[::1]50053", nullptr},
        AddressCase{"[::1]:", nullptr}, AddressCase{"[fe80::1%lo]:1", nullptr},
        AddressCase{"[1.2.3.4]:5", nullptr}, AddressCase{"[::1:5", nullptr}));

TEST(ListenAddressTest, RejectsEmbeddedNul) {
  // The explicit length keeps the NUL and the following "x:5" inside the view; a view built from
  // the plain pointer would end at the NUL.
  EXPECT_FALSE(parse_listen_address(std::string_view("1.2.3.4\0x:5", 11)).has_value());
}

}  // namespace
}  // namespace mirta
