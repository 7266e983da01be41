// What -L does with a redirect: which statuses are followed, the method and
// body of the next request (as curl), and the next URL, the Location field
// resolved against the current URL by RFC 3986 section 5.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::fetch {

// The target URI of `reference` against the absolute URI `base` (RFC 3986
// section 5.2.2, strict: a reference with a scheme is taken as it is).
std::string ResolveReference(std::string_view base, std::string_view reference);

// 301, 302, 303, 307 and 308: the statuses -L follows.
bool IsFollowedRedirect(unsigned status);

struct NextRequest {
  std::string method;
  bool keep_body = true;
};

// The method and body of the request after a redirect: 303 makes a GET
// without a body, and so do 301 and 302 after a POST; 307 and 308 keep both.
// HEAD stays HEAD.
NextRequest RequestAfterRedirect(unsigned status, const std::string &method);

// Whether two URLs name the same server (scheme, host and port, compared as
// text after lower-casing the scheme and host): header fields the user
// meant for one server (Authorization, Cookie) do not go to another.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace tessaro::fetch
