// The URL scan, the authority scan and the getters over their spans.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "host/firmware.h"
#include "message/url_getters.h"
#include "message/url_parser.h"
#include "support/base.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;

using Component = std::optional<std::string>;
constexpr std::nullopt_t None = std::nullopt;

// Every component of one URL, absent ones as None.
struct Expected {
  Component Scheme, Authority, Path, Query, Fragment, UserInfo, Host, Port;
};

struct UrlCase {
  const char *Url;
  Expected Parts;
};

class MessageUrlParser : public FirmwareTest {
protected:
  // Owns a parse result for the length of one case.
  struct Parsed {
    UrlParseResult *Result = nullptr;
    ~Parsed() { FreePoolBytes(Result); }
  };

  static Component Extract(const std::string &Url, const UrlParseResult *Result, UrlComponent Which) {
    if (!UrlHasComponent(Result, Which)) {
      EXPECT_EQ(Result->Components[Which].Offset, 0u);
      EXPECT_EQ(Result->Components[Which].Length, 0u);
      return None;
    }
    const UrlComponentSpan &Span = Result->Components[Which];
    EXPECT_LE(static_cast<size_t>(Span.Offset) + Span.Length, Url.size());
    return Url.substr(Span.Offset, Span.Length);
  }

  static void ExpectParts(const std::string &Url, const Expected &Parts) {
    SCOPED_TRACE(Url);
    Parsed P;
    ASSERT_EQ(ParseUrl(Url.data(), static_cast<UINT32>(Url.size()), &P.Result), EFI_SUCCESS);
    EXPECT_EQ(P.Result->ComponentMask >> UrlComponentCount, 0);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentScheme), Parts.Scheme);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentAuthority), Parts.Authority);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentPath), Parts.Path);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentQuery), Parts.Query);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentFragment), Parts.Fragment);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentUserInfo), Parts.UserInfo);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentHost), Parts.Host);
    EXPECT_EQ(Extract(Url, P.Result, UrlComponentPort), Parts.Port);
  }
};

TEST_F(MessageUrlParser, SplitsComponents) {
  //  Scheme, Authority, Path, Query, Fragment, UserInfo, Host, Port
  const UrlCase Cases[] = {
      {"https://example.test/index.html?q=1#top",
       {"https", "example.test", "/index.html", "q=1", "top", None, "example.test", None}},
      {"https://example.test", {"https", "example.test", None, None, None, None, "example.test", None}},
      {"HTTPS://Example.Test:443/", {"HTTPS", "Example.Test:443", "/", None, None, None, "Example.Test", "443"}},
      // Origin-form targets and the asterisk.
      {"/", {None, None, "/", None, None, None, None, None}},
      {"*", {None, None, "*", None, None, None, None, None}},
      {"/a/b?c=d#e", {None, None, "/a/b", "c=d", "e", None, None, None}},
      // Query and fragment: "?" and "#" that follow, and empty ones.
      {"https://h/p?a?b#c?d#e", {"https", "h", "/p", "a?b", "c?d#e", None, "h", None}},
      {"https://h/p?", {"https", "h", "/p", None, None, None, "h", None}},
      {"https://h/p#", {"https", "h", "/p", None, None, None, "h", None}},
      {"https://h?q", {"https", "h", None, "q", None, None, "h", None}},
      {"https://h#f", {"https", "h", None, None, "f", None, "h", None}},
      {"https://h?#f", {"https", "h", None, None, "f", None, "h", None}},
      // User info: up to the first "@", a ":" inside stays in it.
      {"https://user:pass@host:8080/p",
       {"https", "user:pass@host:8080", "/p", None, None, "user:pass", "host", "8080"}},
      {"https://a@b@c/", {"https", "a@b@c", "/", None, None, "a", "b@c", None}},
      {"https://@host/", {"https", "@host", "/", None, None, None, "host", None}},
      {"https://user@/", {"https", "user@", "/", None, None, "user", None, None}},
      {"https://a%40b@h/", {"https", "a%40b@h", "/", None, None, "a%40b", "h", None}},
      {"https://h/p@q", {"https", "h", "/p@q", None, None, None, "h", None}},
      {"/a@@b", {None, None, "/a@@b", None, None, None, None, None}},
      // Bracketed hosts: colons inside are host bytes.
      {"https://[fe80::1]:8080/", {"https", "[fe80::1]:8080", "/", None, None, None, "[fe80::1]", "8080"}},
      {"https://[fe80::1]/", {"https", "[fe80::1]", "/", None, None, None, "[fe80::1]", None}},
      {"https://[::1]x:5/", {"https", "[::1]x:5", "/", None, None, None, "[::1]x", "5"}},
      {"https://[::1:5/", {"https", "[::1:5", "/", None, None, None, "[::1:5", None}},
      {"https://u@[::1]:7", {"https", "u@[::1]:7", None, None, None, "u", "[::1]", "7"}},
      // A "/" ends the authority wherever it stands, brackets or not.
      {"https://[fe80::1/64]/", {"https", "[fe80::1", "/64]/", None, None, None, "[fe80::1", None}},
      // Ports: empty, more colons, no host.
      {"https://host:/", {"https", "host:", "/", None, None, None, "host", None}},
      {"https://host:80:90/", {"https", "host:80:90", "/", None, None, None, "host", "80:90"}},
      {"https://:80/", {"https", ":80", "/", None, None, None, None, "80"}},
      // Fewer than two "/" after the scheme leave only the scheme; the
      // slashes need not be adjacent.
      {"https:host", {"https", None, None, None, None, None, None, None}},
      {"https:/host", {"https", None, None, None, None, None, None, None}},
      {"https://", {"https", None, None, None, None, None, None, None}},
      {"https:/x/host/p", {"https", "host", "/p", None, None, None, "host", None}},
      {"mailto:a@b", {"mailto", None, None, None, None, None, None, None}},
      {"a", {"a", None, None, None, None, None, None, None}},
      // A tab is an ordinary byte.
      {"https://\thost/\t", {"https", "\thost", "/\t", None, None, None, "\thost", None}},
  };
  for (const UrlCase &Case : Cases) {
    ExpectParts(Case.Url, Case.Parts);
  }
}

TEST_F(MessageUrlParser, ScansOnlyLengthBytes) {
  // The text need not end where the scan ends: bytes beyond Length,
  // a space among them, are not looked at.
  const std::string Url = "https://host/p more";
  Parsed P;
  ASSERT_EQ(ParseUrl(Url.data(), 14, &P.Result), EFI_SUCCESS);
  EXPECT_EQ(Extract(Url, P.Result, UrlComponentPath), "/p");
}

TEST_F(MessageUrlParser, RejectsForbiddenBytesAndDoubleAt) {
  const std::string Rejected[] = {
      " ",
      "https://host/a b",
      "https://ho\rst/",
      "https://host/\n",
      "\r",
      "https://host/p#frag ment",
      "https://a@@b/",
      "https://@@b/",
      "https://a@b@@c/",
      "https ://h/",
  };
  for (const std::string &Url : Rejected) {
    SCOPED_TRACE(Url);
    UrlParseResult *Result = reinterpret_cast<UrlParseResult *>(0x1);
    EXPECT_EQ(ParseUrl(Url.data(), static_cast<UINT32>(Url.size()), &Result), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Result, reinterpret_cast<UrlParseResult *>(0x1));
  }
  UrlParseResult *Result = nullptr;
  EXPECT_EQ(ParseUrl("/", 0, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseUrl(nullptr, 1, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseUrl("/", 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result, nullptr);
}

TEST_F(MessageUrlParser, HostNameIsDecodedWithBracketsKept) {
  const struct {
    const char *Url;
    EFI_STATUS Status;
    const char *Host;
  } Cases[] = {
      {"https://example.test/", EFI_SUCCESS, "example.test"},
      {"https://ex%41mple.test:1/", EFI_SUCCESS, "exAmple.test"},
      {"https://[fe80::1]:8080/", EFI_SUCCESS, "[fe80::1]"},
      {"https://u:p@h/", EFI_SUCCESS, "h"},
      {"https://ex%4/", EFI_INVALID_PARAMETER, nullptr},
      {"https://ex%zz/", EFI_INVALID_PARAMETER, nullptr},
      {"/path", EFI_NOT_FOUND, nullptr},
      {"https://:80/", EFI_NOT_FOUND, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Url);
    Parsed P;
    ASSERT_EQ(ParseUrl(C.Url, static_cast<UINT32>(std::strlen(C.Url)), &P.Result), EFI_SUCCESS);
    CHAR8 *Host = nullptr;
    ASSERT_EQ(GetUrlHostName(C.Url, P.Result, &Host), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_STREQ(Host, C.Host);
      FreePoolBytes(Host);
    } else {
      EXPECT_EQ(Host, nullptr);
    }
  }
}

TEST_F(MessageUrlParser, Ipv6AddressOnlyFromExactBracketedLiteral) {
  using Bytes16 = std::array<UINT8, 16>;
  const Bytes16 LinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes16 Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const struct {
    const char *Url;
    EFI_STATUS Status;
    Bytes16 Address;
  } Cases[] = {
      {"https://[fe80::1]:8080/", EFI_SUCCESS, LinkLocal},
      {"https://[::1]/", EFI_SUCCESS, Loopback},
      {"https://[%3A%3A1]/", EFI_SUCCESS, Loopback},
      // An escaped prefix stays inside the host and is ignored.
      {"https://[fe80::1%2F64]/", EFI_SUCCESS, LinkLocal},
      // A written one ends the authority at its "/": no closing bracket.
      {"https://[fe80::1/64]/", EFI_INVALID_PARAMETER, {}},
      // A zone decodes to "%", which is not address text.
      {"https://[fe80::1%25eth0]/", EFI_INVALID_PARAMETER, {}},
      {"https://[]/", EFI_INVALID_PARAMETER, {}},
      {"https://[/", EFI_INVALID_PARAMETER, {}},
      {"https://[::1]x/", EFI_INVALID_PARAMETER, {}},
      {"https://x[::1]/", EFI_INVALID_PARAMETER, {}},
      {"https://[1.2.3.4]/", EFI_INVALID_PARAMETER, {}},
      {"https://[::1.2.3.4]/", EFI_INVALID_PARAMETER, {}},
      {"https://[1:2:3:4:5:6:7:8:]/", EFI_INVALID_PARAMETER, {}},
      {"https://[::1%2]/", EFI_INVALID_PARAMETER, {}},
      {"https://example.test/", EFI_INVALID_PARAMETER, {}},
      {"https://fe80::1/", EFI_INVALID_PARAMETER, {}},
      {"/path", EFI_NOT_FOUND, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Url);
    Parsed P;
    ASSERT_EQ(ParseUrl(C.Url, static_cast<UINT32>(std::strlen(C.Url)), &P.Result), EFI_SUCCESS);
    EFI_IPv6_ADDRESS Address = {};
    ASSERT_EQ(GetUrlIpv6Address(C.Url, P.Result, &Address), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(0, std::memcmp(Address.Addr, C.Address.data(), 16));
    }
  }
}

TEST_F(MessageUrlParser, PortIsDecimalUpTo65535) {
  const struct {
    const char *Url;
    EFI_STATUS Status;
    UINT16 Port;
  } Cases[] = {
      {"https://h:8080/", EFI_SUCCESS, 8080},
      {"https://h:0080/", EFI_SUCCESS, 80},
      {"https://h:0/", EFI_SUCCESS, 0},
      {"https://h:65535/", EFI_SUCCESS, 65535},
      {"https://h:%38%30/", EFI_SUCCESS, 80},
      {"https://[::1]:443/", EFI_SUCCESS, 443},
      {"https://h:65536/", EFI_INVALID_PARAMETER, 0},
      {"https://h:99999999999999999999999/", EFI_INVALID_PARAMETER, 0},
      {"https://h:8a/", EFI_INVALID_PARAMETER, 0},
      {"https://h:80:90/", EFI_INVALID_PARAMETER, 0},
      {"https://h:+80/", EFI_INVALID_PARAMETER, 0},
      // The reader would skip a leading blank; the digit check does not.
      {"https://h:%2080/", EFI_INVALID_PARAMETER, 0},
      // A decoded zero byte must not cut the port short.
      {"https://h:8%000/", EFI_INVALID_PARAMETER, 0},
      {"https://h:%3/", EFI_INVALID_PARAMETER, 0},
      {"https://h:/", EFI_NOT_FOUND, 0},
      {"https://h/", EFI_NOT_FOUND, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Url);
    Parsed P;
    ASSERT_EQ(ParseUrl(C.Url, static_cast<UINT32>(std::strlen(C.Url)), &P.Result), EFI_SUCCESS);
    UINT16 Port = 1234;
    EXPECT_EQ(GetUrlPort(C.Url, P.Result, &Port), C.Status);
    EXPECT_EQ(Port, C.Port);
  }
}

TEST_F(MessageUrlParser, GettersRefuseNullArguments) {
  const char Url[] = "https://h:1/";
  Parsed P;
  ASSERT_EQ(ParseUrl(Url, sizeof(Url) - 1, &P.Result), EFI_SUCCESS);
  CHAR8 *Host = nullptr;
  EFI_IPv6_ADDRESS Address;
  UINT16 Port = 0;
  EXPECT_EQ(GetUrlHostName(nullptr, P.Result, &Host), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlHostName(Url, nullptr, &Host), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlHostName(Url, P.Result, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlIpv6Address(nullptr, P.Result, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlIpv6Address(Url, nullptr, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlIpv6Address(Url, P.Result, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlPort(nullptr, P.Result, &Port), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlPort(Url, nullptr, &Port), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUrlPort(Url, P.Result, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MessageUrlParser, PoolExhaustionLeavesNothingBehind) {
  tessaro::host::Pool &Pool = pool();
  const char Url[] = "https://[::1]:80/";
  UrlParseResult *Result = reinterpret_cast<UrlParseResult *>(0x1);
  Pool.FailNth(1);
  EXPECT_EQ(ParseUrl(Url, sizeof(Url) - 1, &Result), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Result, reinterpret_cast<UrlParseResult *>(0x1));

  Parsed P;
  ASSERT_EQ(ParseUrl(Url, sizeof(Url) - 1, &P.Result), EFI_SUCCESS);
  CHAR8 *Host = nullptr;
  Pool.FailNth(1);
  EXPECT_EQ(GetUrlHostName(Url, P.Result, &Host), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Host, nullptr);
  EFI_IPv6_ADDRESS Address;
  Pool.FailNth(1);
  EXPECT_EQ(GetUrlIpv6Address(Url, P.Result, &Address), EFI_OUT_OF_RESOURCES);
  UINT16 Port = 1;
  Pool.FailNth(1);
  EXPECT_EQ(GetUrlPort(Url, P.Result, &Port), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Port, 0);
  Pool.StopFailing();
}

}  // namespace
