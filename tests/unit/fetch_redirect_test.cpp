// What -L does with a redirect: the Location resolved against the current URL
// (RFC 3986 section 5.4's examples, and the forms servers send), and the
// method and body of the next request.
#include <gtest/gtest.h>

#include <string>

#include "redirect.h"

namespace {

using tessaro::fetch::ResolveReference;

// A relative path replaces what follows the base path's last slash, here `d;p`, and then dot
// segments are removed. `../../../g` merges to `/b/c/../../../g`; two steps up reach the root, the
// third has no effect, and `/g` is left. Dots after `?` or `#` are untouched. The base's query
// survives only when the reference has neither path nor query, as with `#s` and the empty
// reference.
TEST(FetchRedirect, ReferencesResolveAsRfc3986SectionFiveFourSays) {
  const std::string base = "http://a/b/c/d;p?q";
  const struct {
    const char *reference;
    const char *target;
  } cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict parsers
  };
  for (const auto &c : cases) {
    // The quotes keep the empty reference visible in a failure message.
    EXPECT_EQ(ResolveReference(base, c.reference), c.target) << "reference \"" << c.reference << "\"";
  }
}

// The port belongs to the authority, so `/c` keeps `:8443`, while `//other.example:9/z` replaces
// host and port and takes only the scheme from the base. The base's `?x=1` is dropped once the
// Location has a path.
TEST(FetchRedirect, LocationsServersSend) {
  const struct {
    const char *base;
    const char *location;
    const char *target;
  } cases[] = {
      {"https://h:8443/a/b?x=1", "/c", "https://h:8443/c"},
      {"https://h:8443/a/b?x=1", "c?y=2", "https://h:8443/a/c?y=2"},
      {"https://h:8443/a/b", "https://other.example/z", "https://other.example/z"},
      {"https://h:8443/a/b", "//other.example:9/z", "https://other.example:9/z"},
      {"https://h:8443", "next", "https://h:8443/next"},  // no path: merged under "/"
      {"https://[::1]:8443/a/", "../up", "https://[::1]:8443/up"},
      {"https://h/a/b", "http://h/plain", "http://h/plain"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ResolveReference(c.base, c.location), c.target) << c.base << " + " << c.location;
  }
}

// 303 turns every method in the table but HEAD into GET, and drops the body even where the method
// stays. 301 and 302 rewrite only POST, so PUT and DELETE go on unchanged with their body. 307 and
// 308 change nothing.
TEST(FetchRedirect, MethodAndBodyAfterEachStatus) {
  const struct {
    unsigned status;
    const char *method;
    const char *next_method;
    bool keep_body;
  } cases[] = {
      {301, "GET", "GET", true},     {302, "GET", "GET", true},       {303, "GET", "GET", false},
      {307, "GET", "GET", true},     {308, "GET", "GET", true},       {301, "POST", "GET", false},
      {302, "POST", "GET", false},   {303, "POST", "GET", false},     {307, "POST", "POST", true},
      {308, "POST", "POST", true},   {303, "PUT", "GET", false},      {302, "PUT", "PUT", true},
      {307, "PATCH", "PATCH", true}, {303, "HEAD", "HEAD", false},    {301, "DELETE", "DELETE", true},
  };
  for (const auto &c : cases) {
    auto next = tessaro::fetch::RequestAfterRedirect(c.status, c.method);
    EXPECT_EQ(next.method, c.next_method) << c.status << " after " << c.method;
    EXPECT_EQ(next.keep_body, c.keep_body) << c.status << " after " << c.method;
  }
  // Four of these are 3xx codes, so a check for the range 300 to 399 would not pass; the followed
  // statuses have to be picked out one by one.
  for (unsigned status : {300u, 304u, 305u, 306u, 200u, 404u}) {
    EXPECT_FALSE(tessaro::fetch::IsFollowedRedirect(status)) << status;
  }
  for (unsigned status : {301u, 302u, 303u, 307u, 308u}) EXPECT_TRUE(tessaro::fetch::IsFollowedRedirect(status));
}

TEST(FetchRedirect, SameOriginIsSchemeHostAndPort) {
  const struct {
    const char *a;
    const char *b;
    bool same;
  } cases[] = {
      {"https://h/a", "https://h/b", true},
      {"https://H/a", "https://h:443/b", true},
      {"https://h:/a", "https://h/b", true},
      {"https://h/a", "https://h:8443/a", false},
      {"https://h/a", "https://g/a", false},
      {"https://h/a", "http://h/a", false},
      {"https://[::1]:8443/", "https://[::1]:8443/x", true},
      {"https://[::1]/", "https://[::1]:443/x", true},
      {"https://user@h/", "https://h/", true},
  };
  for (const auto &c : cases) EXPECT_EQ(tessaro::fetch::SameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
