/*
 * Turns the parsed command line into what a request carries: a method name, its driver enumeration
 * value and an ordered list of header fields. The list starts with defaults, gains two more fields
 * for a body, and is then edited in place by the -H options. Nothing is kept between calls, so a
 * redirect hop builds its list afresh for the new host.
 */
#include "request_plan.h"

#include <algorithm>

#include "header_fields.h"

namespace tessaro::fetch {

namespace {

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

// The match is exact, so "get" yields nullopt; on a redirect FollowRedirects then keeps the
// exchange's previous enumeration value.
std::optional<EFI_HTTP_METHOD> MethodByName(std::string_view name) {
  static constexpr std::pair<std::string_view, EFI_HTTP_METHOD> kMethods[] = {
      {"GET", HttpMethodGet},         {"POST", HttpMethodPost},       {"PATCH", HttpMethodPatch},
      {"OPTIONS", HttpMethodOptions}, {"CONNECT", HttpMethodConnect}, {"HEAD", HttpMethodHead},
      {"PUT", HttpMethodPut},         {"DELETE", HttpMethodDelete},   {"TRACE", HttpMethodTrace},
  };
  for (auto &[text, method] : kMethods) {
    if (text == name) return method;
  }
  return std::nullopt;
}

std::string ChooseMethod(const FetchOptions &options) {
  if (!options.method.empty()) return options.method;
  if (options.head) return "HEAD";
  if (options.data) return "POST";
  return "GET";
}

std::vector<std::pair<std::string, std::string>> RequestFields(const FetchOptions &options,
                                                               const std::string &host_field) {
  return RequestFields(options, host_field, options.data.has_value());
}

std::vector<std::pair<std::string, std::string>> RequestFields(const FetchOptions &options,
                                                               const std::string &host_field, bool with_body) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Host", host_field},
      {"User-Agent", std::string("tessaro-fetch/") + kFetchVersion},
      {"Accept", "*/*"},
  };
  // options.data stays set after a redirect has dropped the body, so with_body has to say whether
  // these two fields still apply.
  if (options.data && with_body) {
    fields.emplace_back("Content-Length", std::to_string(options.data->size()));
    fields.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  for (const std::string &header : options.headers) {
    std::size_t colon = header.find(':');
    std::string name = Trim(std::string_view(header).substr(0, colon));
    std::string value = Trim(std::string_view(header).substr(colon + 1));
    // The search also covers -H fields added earlier, so of two with one name the later value
    // stays, in the earlier one's place and spelling: "accept: text/html" leaves a field named
    // Accept with the value text/html.
    auto same = std::find_if(fields.begin(), fields.end(), [&](auto &field) { return SameText(field.first, name); });
    if (value.empty()) {
      if (same != fields.end()) fields.erase(same);
      continue;
    }
    if (same != fields.end()) {
      same->second = value;
    } else {
      fields.emplace_back(name, value);
    }
  }
  return fields;
}

}  // namespace tessaro::fetch
