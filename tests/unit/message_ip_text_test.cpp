// Address literals: the IPv4 converter and the IPv6 scan.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "message/ip_text.h"

namespace {

using Bytes16 = std::array<UINT8, 16>;

TEST(MessageIpText, Ipv4Accepts) {
  struct Case {
    const char *Text;
    std::array<UINT8, 4> Address;
  };
  const Case Cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"1.2.3.4/24", {1, 2, 3, 4}},
      {"1.2.3.4/32", {1, 2, 3, 4}},
      {"1.2.3.4/", {1, 2, 3, 4}},  // an empty prefix is accepted
      {"010.0.0.1", {10, 0, 0, 1}},  // leading zeros are decimal, not octal
      {"255.255.255.255", {255, 255, 255, 255}},
      {"0.0.0.0", {0, 0, 0, 0}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    EFI_IPv4_ADDRESS Address = {};
    ASSERT_EQ(Ipv4TextToAddress(C.Text, &Address), EFI_SUCCESS);
    EXPECT_EQ(0, std::memcmp(Address.Addr, C.Address.data(), 4));
  }
}

TEST(MessageIpText, Ipv4Rejects) {
  const char *Cases[] = {
      "",           "1.2.3",        "1.2.3.4.5",  "256.1.1.1",   "1.2.3.256", "1.2.3.4 ",
      "1.2.3.4/33", "1.2.3.4/24x",  " 1.2.3.4",   "1..2.3",      "1.2.3.",    "a.b.c.d",
      "1.2.3.-4",   "1.2.3.4:80",   "99999999999999999999.1.1.1", "1.2.3.4/99999999999999999999",
  };
  for (const char *Text : Cases) {
    SCOPED_TRACE(Text);
    EFI_IPv4_ADDRESS Address = {{9, 9, 9, 9}};
    EXPECT_EQ(Ipv4TextToAddress(Text, &Address), EFI_INVALID_PARAMETER);
    // A refused text leaves the output alone.
    EXPECT_EQ(Address.Addr[0], 9);
  }
  EFI_IPv4_ADDRESS Address;
  EXPECT_EQ(Ipv4TextToAddress(nullptr, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ipv4TextToAddress("1.2.3.4", nullptr), EFI_INVALID_PARAMETER);
}

struct Ipv6Case {
  const char *Text;
  Bytes16 Address;
  size_t EndOffset;  // where the scan stops
};

TEST(MessageIpText, Ipv6ConvertsAndStops) {
  const Ipv6Case Cases[] = {
      {"::", {}, 2},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3},
      {"1::", {0, 1}, 3},
      {"fe80::1", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7},
      {"FE80::AbCd", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}, 10},
      {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 15},
      {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, 15},
      {"::2:3:4:5:6:7:8", {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 15},
      {"1:2::7:8", {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8}, 8},
      {"0x1f::1", {0, 0x1f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7},
      {"0000::ffff", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 10},
      {"fe80::1/64", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 10},
      {"::/0", {}, 4},
      {"::1/128", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7},
      // Scans that succeed but stop before the end of the text.
      {"1:2:3:4:5:6:7:8:", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 15},
      {"1:2:3:4:5:6:7:8::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 15},
      {"::ffff:1.2.3.4", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 1}, 8},
      {"fe80::1%eth0", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7},
      {"1:::2", {0, 1}, 3},
      {"::1/64x", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 6},
      {"1:2:3:4:5:6:7:8/64/", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 18},
  };
  for (const Ipv6Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    EFI_IPv6_ADDRESS Address;
    std::memset(&Address, 0xAA, sizeof(Address));
    const CHAR8 *End = nullptr;
    ASSERT_EQ(Ipv6TextToAddress(C.Text, &End, &Address), EFI_SUCCESS);
    EXPECT_EQ(0, std::memcmp(Address.Addr, C.Address.data(), 16));
    EXPECT_EQ(static_cast<size_t>(End - C.Text), C.EndOffset);
  }
}

TEST(MessageIpText, Ipv6Rejects) {
  const char *Cases[] = {
      "",                 // nothing
      ":1",               // a lone leading colon
      ":",                //
      "1",                // too few groups, no compression
      "1:2:3:4:5:6:7",    // seven groups
      "1:2:3:4:5:6:7:",   // a trailing single colon
      "1::2::3",          // two compressions
      "1:2:3:4:5:6:7::8", // compression with all eight groups
      "::1:2:3:4:5:6:7:8",
      "12345::",          // a group of five digits
      "00000::",          // leading zeros count toward the group length
      "0x123::",          // so does a prefix
      "g::",
      "::1/129",          // prefix too long
      "::1/",             // empty prefix
      "::1/a",            // prefix not decimal
      "::1/99999999999999999999",
      "fffff0000000000000000::", // a group that overflows the reader
  };
  for (const char *Text : Cases) {
    SCOPED_TRACE(Text);
    EFI_IPv6_ADDRESS Address;
    EXPECT_EQ(Ipv6TextToAddress(Text, nullptr, &Address), EFI_UNSUPPORTED);
  }
  EFI_IPv6_ADDRESS Address;
  EXPECT_EQ(Ipv6TextToAddress(nullptr, nullptr, &Address), EFI_UNSUPPORTED);
  EXPECT_EQ(Ipv6TextToAddress("::", nullptr, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
