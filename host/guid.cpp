// GUID helpers and the table of well-known names used in reports.

#include "host/guid.h"

#include <cstdio>
#include <cstring>

#include "efi/efi.h"

namespace tessaro::host {

// Compares, orders and prints GUIDs, working on their raw bytes for the first two. GuidName
// searches a fixed table with GuidMatches and falls back to GuidToString, so every GUID gets a
// readable text. GuidLess agrees with GuidMatches: neither of two GUIDs is less than the other
// exactly when they match.
bool GuidMatches(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// This is memory order, not numeric order: on little-endian x86-64 a Data1 of 0x100 sorts before
// 1, because its first byte is 0. That is enough for map keys, but not for a sorted listing.
bool GuidLess::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

std::string GuidToString(const EFI_GUID &G) {
  // The text takes 36 characters and a terminating null, 37 in all.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

namespace {

struct KnownGuid {
  const EFI_GUID *Guid;
  const char *Name;
};

// Stringizing the identifier keeps the reported name equal to the variable's name.
#define TESSARO_KNOWN(g)                                                                           \
  { &g, #g }
const KnownGuid kKnownGuids[] = {
    TESSARO_KNOWN(gEfiLoadedImageProtocolGuid),
    TESSARO_KNOWN(gEfiDevicePathProtocolGuid),
    TESSARO_KNOWN(gEfiSimpleTextInProtocolGuid),
    TESSARO_KNOWN(gEfiSimpleTextOutProtocolGuid),
    TESSARO_KNOWN(gEfiGlobalVariableGuid),
    TESSARO_KNOWN(gEfiDriverBindingProtocolGuid),
    TESSARO_KNOWN(gEfiComponentNameProtocolGuid),
    TESSARO_KNOWN(gEfiComponentName2ProtocolGuid),
    TESSARO_KNOWN(gEfiHttpServiceBindingProtocolGuid),
    TESSARO_KNOWN(gEfiHttpProtocolGuid),
    TESSARO_KNOWN(gEfiHttpUtilitiesProtocolGuid),
    TESSARO_KNOWN(gEfiTcp4ServiceBindingProtocolGuid),
    TESSARO_KNOWN(gEfiTcp4ProtocolGuid),
    TESSARO_KNOWN(gEfiTcp6ServiceBindingProtocolGuid),
    TESSARO_KNOWN(gEfiTcp6ProtocolGuid),
    TESSARO_KNOWN(gEfiIp4Config2ProtocolGuid),
    TESSARO_KNOWN(gEfiIp6ConfigProtocolGuid),
    TESSARO_KNOWN(gEfiDns4ServiceBindingProtocolGuid),
    TESSARO_KNOWN(gEfiDns4ProtocolGuid),
    TESSARO_KNOWN(gEfiDns6ServiceBindingProtocolGuid),
    TESSARO_KNOWN(gEfiDns6ProtocolGuid),
    TESSARO_KNOWN(gEfiTlsServiceBindingProtocolGuid),
    TESSARO_KNOWN(gEfiTlsProtocolGuid),
    TESSARO_KNOWN(gEfiTlsConfigurationProtocolGuid),
    TESSARO_KNOWN(gHttpTlsCipherListVariableGuid),
    TESSARO_KNOWN(gEfiCertX509Guid),
    TESSARO_KNOWN(gEfiTlsCaCertificateGuid),
    TESSARO_KNOWN(gEfiPcdProtocolGuid),
    TESSARO_KNOWN(gPlatformPcdTokenSpaceGuid),
    TESSARO_KNOWN(gDeferredCallProtocolGuid),
};
#undef TESSARO_KNOWN

} // namespace

// A linear search, in which the first match wins.
std::string GuidName(const EFI_GUID &Guid) {
  for (const KnownGuid &Known : kKnownGuids) {
    if (GuidMatches(*Known.Guid, Guid)) {
      return Known.Name;
    }
  }
  return GuidToString(Guid);
}

} // namespace tessaro::host
