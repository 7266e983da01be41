/*
 * Works out where a redirect leads and what request follows it, by text alone and without state.
 * ResolveReference splits the base and the reference into components, picks each component from
 * one or the other, and joins the result again. SameOrigin uses the same split to compare scheme,
 * host and port. The status functions decide which codes are followed and how the method changes.
 */
#include "redirect.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tessaro::fetch {

namespace {

// A URI reference split by the regular expression of RFC 3986 appendix B;
// an absent component is nullopt, which differs from an empty one ("?" with
// nothing after it).
struct UriReference {
  // Components are held without their delimiters, which Recompose puts back. The path is the only
  // one that cannot be absent, just empty.
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 may have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// RFC 3986 section 5.2.3: the base's path up to its last "/", then the
// reference's; "/" first when the base has an authority and no path.
std::string Merge(const UriReference &base, const std::string &path) {
  if (base.authority && base.path.empty()) return "/" + path;
  std::size_t slash = base.path.rfind('/');
  // A base path without "/" is a single segment, which the reference replaces whole.
  if (slash == std::string::npos) return path;
  // The base's last segment is dropped: "/a/b" with "c" gives "/a/c".
  return base.path.substr(0, slash + 1) + path;
}

// "host:port" of an authority, lower case, the scheme's port when none is
// written, without user information.
std::string Endpoint(const UriReference &uri) {
  std::string authority = uri.authority.value_or("");
  // Removed before the search for a port, since user information may itself contain a colon.
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  authority = Lower(authority);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]" has no port, while "[::1]:8443"
  // has one.
  bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (has_port && colon + 1 == authority.size()) {
    authority.pop_back();  // "host:" means the scheme's port
    has_port = false;
  }
  // Every scheme other than http gets 443 here; SameOrigin compares the schemes separately.
  if (!has_port) authority += Lower(uri.scheme.value_or("")) == "http" ? ":80" : ":443";
  return authority;
}

// Consumes `text` from the front, one component at a time, so the order of the steps is that of
// the expression below.
UriReference SplitReference(std::string_view text) {
  // ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  UriReference r;
  // A colon ends a scheme only when it comes before any "/", "?" or "#" and is not the first
  // character: "a/b:c" is all path.
  std::size_t scheme_end = text.find_first_of(":/?#");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && text[scheme_end] == ':') {
    r.scheme = std::string(text.substr(0, scheme_end));
    text.remove_prefix(scheme_end + 1);
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    std::size_t end = text.find_first_of("/?#");
    r.authority = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  std::size_t path_end = text.find_first_of("?#");
  r.path = std::string(text.substr(0, path_end));
  text.remove_prefix(path_end == std::string_view::npos ? text.size() : path_end);
  if (!text.empty() && text.front() == '?') {
    std::size_t end = text.find('#');
    // The count is end - 1 because the copy starts after the "?": in "?a=1#f" the "#" is at 4,
    // which leaves the three characters "a=1".
    r.query = std::string(text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (!text.empty() && text.front() == '#') r.fragment = std::string(text.substr(1));
  return r;
}

std::string Recompose(const UriReference &r) {
  // RFC 3986 section 5.3.
  std::string out;
  if (r.scheme) out += *r.scheme + ":";
  if (r.authority) out += "//" + *r.authority;
  out += r.path;
  // Tests presence, not content, so "/p?" keeps its bare "?".
  if (r.query) out += "?" + *r.query;
  if (r.fragment) out += "#" + *r.fragment;
  return out;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  // Drops the last segment of the output, and the "/" before it.
  auto pop_segment = [&output] {
    std::size_t slash = output.rfind('/');
    // With no "/" left the output is emptied, so surplus ".." segments stop at the root instead of
    // failing.
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  // Every pass shortens the input or turns it into "/", which the last branch then moves out, so
  // the loop ends. For "/a/b/../c" the output grows to "/a/b", the "/../" cuts it back to "/a",
  // and "/c" makes it "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Removes two of the three characters, as the second "/" starts the next segment; the "/../"
      // case keeps its last "/" for the same reason.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      pop_segment();
    } else if (input == "/..") {
      input = "/";
      pop_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The first segment, with its leading "/" if any, up to the next "/".
      std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
      std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

}  // namespace

std::string ResolveReference(std::string_view base_text, std::string_view reference_text) {
  const UriReference base = SplitReference(base_text);
  const UriReference r = SplitReference(reference_text);
  UriReference t;
  // A reference with its own scheme takes nothing from the base, even when the schemes are equal.
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        // An empty path means the base document itself: its path is taken as it stands, and its
        // query too unless the reference has one, even an empty one.
        t.path = base.path;
        t.query = r.query ? r.query : base.query;
      } else {
        t.path = RemoveDotSegments(r.path.front() == '/' ? r.path : Merge(base, r.path));
        t.query = r.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The base's fragment is never inherited.
  t.fragment = r.fragment;
  return Recompose(t);
}

// Other 3xx codes, such as 300 and 304, are not followed.
bool IsFollowedRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

NextRequest RequestAfterRedirect(unsigned status, const std::string &method) {
  // Tested first so that HEAD survives a 303, which turns every other method into GET. 301 and 302
  // rewrite only POST: a PUT answered with 302 gives {"PUT", true}.
  if (method == "HEAD") return {"HEAD", false};
  if (status == 303) return {"GET", false};
  if ((status == 301 || status == 302) && method == "POST") return {"GET", false};
  return {method, true};
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const UriReference x = SplitReference(a);
  const UriReference y = SplitReference(b);
  return Lower(x.scheme.value_or("")) == Lower(y.scheme.value_or("")) && Endpoint(x) == Endpoint(y);
}

}  // namespace tessaro::fetch
