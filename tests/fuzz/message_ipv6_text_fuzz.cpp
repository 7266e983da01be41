// Ipv6TextToAddress on arbitrary text, with the C library's converter as an
// oracle where the two grammars meet: for texts without a dotted IPv4 tail,
// a "0x" group or a "/" prefix, a text inet_pton accepts must convert here
// in full to the same address, and a text converted here in full must be
// accepted there with the same address.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "message/ip_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  const char *Begin = Text.c_str();
  EFI_IPv6_ADDRESS Address;
  const CHAR8 *End = nullptr;
  const EFI_STATUS Status = Ipv6TextToAddress(Begin, &End, &Address);
  if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED) {
    std::abort();
  }
  if (Status == EFI_SUCCESS && (End < Begin || End > Begin + std::strlen(Begin))) {
    std::abort();  // End must lie inside the text, at most on its NUL
  }
  const bool Whole = Status == EFI_SUCCESS && *End == '\0';
  if (Text.find_first_of("./xX") != std::string::npos || std::strlen(Begin) != Size) {
    return 0;
  }
  in6_addr Reference;
  const bool ReferenceAccepts = inet_pton(AF_INET6, Begin, &Reference) == 1;
  if (ReferenceAccepts != Whole) {
    std::abort();
  }
  if (Whole && std::memcmp(Address.Addr, &Reference, 16) != 0) {
    std::abort();
  }
  return 0;
}
