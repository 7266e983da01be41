#include "host/net/dns_name.h"

namespace tessaro::host::net {
namespace {

template <typename Char>
EFI_STATUS Check(std::basic_string_view<Char> name, std::string* ascii) {
  if (!name.empty() && name.back() == Char('.')) name.remove_suffix(1);  // absolute form
  if (name.empty() || name.size() > kMaxDnsName) return EFI_INVALID_PARAMETER;
  std::string out;
  size_t label = 0;
  for (const Char c : name) {
    // Space, controls (NUL among them), DEL and everything beyond ASCII:
    // not a name a resolver should be asked for.
    if (c <= Char(0x20) || static_cast<uint32_t>(c) >= 0x7F) return EFI_INVALID_PARAMETER;
    if (c == Char('.')) {
      if (label == 0) return EFI_INVALID_PARAMETER;
      label = 0;
    } else if (++label > kMaxDnsLabel) {
      return EFI_INVALID_PARAMETER;
    }
    const char byte = static_cast<char>(c);
    out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
  }
  if (label == 0) return EFI_INVALID_PARAMETER;
  *ascii = std::move(out);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckDnsName(std::u16string_view name, std::string* ascii) { return Check(name, ascii); }

EFI_STATUS CheckDnsName(std::string_view name, std::string* ascii) {
  // Signed char would make bytes above 0x7F look small.
  std::basic_string_view<unsigned char> bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  return Check(bytes, ascii);
}

}  // namespace tessaro::host::net
