// The URL as Request handles it: units that do not fit a byte are refused
// rather than cut, the scheme is admitted in any letter case, the
// origin-form target starts where the parsed authority ends, and the
// absolute-form target of a queued request carries no user info.
#include <gtest/gtest.h>

#include <string>

#include "http/request_url.h"
#include "message/url_parser.h"
#include "support/base.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;

class HttpRequestUrlTest : public FirmwareTest {};

// Each of these would turn into another URL if only its low byte were kept:
// 0x012F becomes "/", 0x0140 "@", 0x013A ":", 0x012E ".".
TEST_F(HttpRequestUrlTest, UnitsAboveAsciiAreRefused) {
  const std::u16string refused[] = {u"https://a.example\u012Fevil/", u"https://user\u0140host/",
                                    u"https://host\u013A8443/", u"https://10\u012E0.0.1/", u"https://h/\u00e9"};
  for (const std::u16string &url : refused) {
    UINTN length = 0;
    EXPECT_EQ(MeasureCallerUrl(reinterpret_cast<const CHAR16 *>(url.c_str()), &length), EFI_INVALID_PARAMETER);
  }
  const std::u16string fine = u"https://h/\u007f~";
  UINTN length = 0;
  ASSERT_EQ(MeasureCallerUrl(reinterpret_cast<const CHAR16 *>(fine.c_str()), &length), EFI_SUCCESS);
  EXPECT_EQ(length, fine.size());
  std::string ascii(length + 1, '?');
  NarrowCallerUrl(reinterpret_cast<const CHAR16 *>(fine.c_str()), length, ascii.data());
  EXPECT_EQ(ascii, std::string("https://h/\x7f~") + '\0');
}

TEST_F(HttpRequestUrlTest, SchemeInAnyLetterCase) {
  const struct {
    const char *url;
    bool https;
  } cases[] = {
      {"https://h/", true}, {"HTTPS://h", true}, {"hTtPs://", true}, {"http://h/", false},
      {"https:/h", false},  {"", false},         {"httpsx://h", false}, {"https:", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(UrlIsHttps(c.url) != FALSE, c.https) << c.url;
  }
}

std::string Target(EFI_STATUS (*make)(const CHAR8 *, const UrlParseResult *, CHAR8 **), const std::string &url) {
  UrlParseResult *parsed = nullptr;
  EXPECT_EQ(ParseUrl(url.c_str(), static_cast<UINT32>(url.size()), &parsed), EFI_SUCCESS);
  CHAR8 *target = nullptr;
  EXPECT_EQ(make(url.c_str(), parsed, &target), EFI_SUCCESS);
  std::string text = target == nullptr ? "<none>" : target;
  FreePoolBytes(target);
  FreePoolBytes(parsed);
  return text;
}

TEST_F(HttpRequestUrlTest, OriginTargetStartsWhereTheAuthorityEnds) {
  const struct {
    const char *url;
    const char *target;
  } cases[] = {
      // The fragment is the client's own and never goes out.
      {"https://host/a?b=1#c", "/a?b=1"},
      {"https://host/1109#test", "/1109"},
      {"https://host/a#", "/a"},
      {"https://host/a#x?y#z", "/a"},
      {"https://host", "/"},
      {"https://host?x", "/?x"},
      {"https://host?a=/b", "/?a=/b"},
      {"https://host#f/g", "/"},
      {"https://host:8443/", "/"},
      {"https://user:pw@host/p", "/p"},
      {"https://[::1]:8443", "/"},
      {"HTTPS://host//double", "//double"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Target(MakeOriginTarget, c.url), c.target) << c.url;
  }
}

std::string Absolute(const std::u16string &url, EFI_STATUS expected = EFI_SUCCESS) {
  CHAR8 *target = nullptr;
  EXPECT_EQ(MakeAbsoluteTarget(reinterpret_cast<const CHAR16 *>(url.c_str()), &target), expected);
  std::string text = target == nullptr ? "<none>" : target;
  FreePoolBytes(target);
  return text;
}

TEST_F(HttpRequestUrlTest, AbsoluteTargetLeavesUserInfoOut) {
  EXPECT_EQ(Absolute(u"https://user:secret@host:8443/p?q#f"), "https://host:8443/p?q");
  EXPECT_EQ(Absolute(u"https://host#f/g"), "https://host");
  EXPECT_EQ(Absolute(u"https://host/a#"), "https://host/a");
  EXPECT_EQ(Absolute(u"https://user@[::1]/x"), "https://[::1]/x");
  EXPECT_EQ(Absolute(u"https://a@b@c/x"), "https://b@c/x");
  EXPECT_EQ(Absolute(u"https://host/p"), "https://host/p");
  EXPECT_EQ(Absolute(u"https://host"), "https://host");
  EXPECT_EQ(Absolute(u"https://h\u0140x/", EFI_INVALID_PARAMETER), "<none>");
}

// Both targets are pool memory of their own; no allocation failure leaves
// anything behind (the fixture fails the test on leaks).
TEST_F(HttpRequestUrlTest, TargetsWithoutPool) {
  pool().FailFrom(1);
  CHAR8 *target = nullptr;
  EXPECT_EQ(MakeAbsoluteTarget(reinterpret_cast<const CHAR16 *>(u"https://u@h/"), &target), EFI_OUT_OF_RESOURCES);
  pool().StopFailing();
  const std::string url = "https://h";
  UrlParseResult *parsed = nullptr;
  ASSERT_EQ(ParseUrl(url.c_str(), static_cast<UINT32>(url.size()), &parsed), EFI_SUCCESS);
  pool().FailNth(1);
  EXPECT_EQ(MakeOriginTarget(url.c_str(), parsed, &target), EFI_OUT_OF_RESOURCES);
  pool().StopFailing();
  FreePoolBytes(parsed);
  for (uint64_t n = 1; n <= 2; ++n) {
    pool().FailNth(n);
    target = nullptr;
    EFI_STATUS status = MakeAbsoluteTarget(reinterpret_cast<const CHAR16 *>(u"https://u@h/"), &target);
    pool().StopFailing();
    if (!EFI_ERROR(status)) FreePoolBytes(target);
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES) << n;
  }
}

}  // namespace
