// What each request carries: its method and its header fields, from the
// command line, as curl would send them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "efi/efi_http.h"
#include "options.h"

namespace tessaro::fetch {

// The EFI_HTTP_METHOD of a method name (upper case, as sent); nullopt for a
// name the enumeration lacks.
std::optional<EFI_HTTP_METHOD> MethodByName(std::string_view name);

// -X when given, else HEAD for -I, POST for -d, GET.
std::string ChooseMethod(const FetchOptions &options);

// Host, User-Agent and Accept (curl's defaults), Content-Length and
// Content-Type for a body, then the -H fields: one whose name (any case)
// matches a default replaces it, "Name:" with nothing after it removes it,
// any other is added in order.
std::vector<std::pair<std::string, std::string>> RequestFields(const FetchOptions &options,
                                                               const std::string &host_field);
// The same, with Content-Length and Content-Type only when `with_body` (a
// redirect that turns a POST into a GET drops both with the body).
std::vector<std::pair<std::string, std::string>> RequestFields(const FetchOptions &options,
                                                               const std::string &host_field, bool with_body);

// The program's version, for --version and User-Agent.
inline constexpr const char *kFetchVersion = "0.1";

}  // namespace tessaro::fetch
