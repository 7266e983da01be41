// Ipv4TextToAddress on arbitrary text. Besides the sanitizers, the C
// library's strict converter is an oracle for the texts both accept: every
// text inet_pton takes (four decimal octets without leading zeros) must
// convert to the same address here.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "message/ip_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);  // NUL-terminated by c_str()
  EFI_IPv4_ADDRESS Address = {{0xA5, 0xA5, 0xA5, 0xA5}};
  const EFI_STATUS Status = Ipv4TextToAddress(Text.c_str(), &Address);
  if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER) {
    std::abort();
  }
  if (Status != EFI_SUCCESS && std::memcmp(Address.Addr, "\xA5\xA5\xA5\xA5", 4) != 0) {
    std::abort();  // a refusal wrote the output
  }
  in_addr Reference;
  if (inet_pton(AF_INET, Text.c_str(), &Reference) == 1 &&
      (Status != EFI_SUCCESS || std::memcmp(Address.Addr, &Reference, 4) != 0)) {
    std::abort();
  }
  return 0;
}
