// The server half of Request.

#include "http/request_server.h"

#include "dns/dns_resolve.h"
#include "http/connection_end.h"
#include "http/request_queue.h"
#include "message/ip_text.h"
#include "message/url_getters.h"

namespace {

// "[fe80::1]" becomes "fe80::1" in place.
VOID StripBrackets(CHAR8 *HostName) {
  UINTN Length = AsciiLength(HostName);
  // The length test comes first because an empty name would make Length - 1 wrap around. For
  // "[fe80::1]", 9 bytes long, 7 bytes move down and the NUL lands at index 7.
  if (Length >= 2 && HostName[0] == '[' && HostName[Length - 1] == ']') {
    MoveBytes(HostName, HostName + 1, Length - 2);
    HostName[Length - 2] = '\0';
  }
}

BOOLEAN SameText(const CHAR8 *A, const CHAR8 *B) {
  UINTN Length = AsciiLength(A);
  return Length == AsciiLength(B) && CompareBytes(A, B, Length) == 0;
}

// DNS takes UCS-2 names; every byte of the ASCII name is widened.
EFI_STATUS ResolveName(HttpInstance *Instance, const CHAR8 *HostName) {
  UINTN Length = AsciiLength(HostName);
  // Two bytes per character plus a zeroed terminator: a name of 4 characters takes 10 bytes.
  auto *Wide = static_cast<CHAR16 *>(AllocateZeroPoolBytes(2 * (Length + 1)));
  if (Wide == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    // Without the cast to UINT8, a byte above 0x7F would be sign-extended where CHAR8 is signed:
    // 0xE9 would become 0xFFE9 instead of 0x00E9.
    Wide[Index] = static_cast<UINT8>(HostName[Index]);
  }
  EFI_STATUS Status = Instance->LocalAddressIsIPv6 ? ResolveHostIp6(Instance, Wide, &Instance->ServerIp6)
                                                   : ResolveHostIp4(Instance, Wide, &Instance->ServerIp4);
  FreePoolBytes(Wide);
  return Status;
}

}  // namespace

EFI_STATUS ReadRequestServer(HttpInstance *Instance, RequestServer *Server) {
  const CHAR8 *Url = Instance->UrlBuffer;
  EFI_STATUS Status = ParseUrl(Url, static_cast<UINT32>(AsciiLength(Url)), &Server->Parsed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = GetUrlHostName(Url, Server->Parsed, &Server->HostName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Instance->LocalAddressIsIPv6) {
    StripBrackets(Server->HostName);
  }
  if (EFI_ERROR(GetUrlPort(Url, Server->Parsed, &Server->Port))) {
    Server->Port = HttpsDefaultPort;
  }
  return EFI_SUCCESS;
}

VOID ReleaseRequestServer(RequestServer *Server) {
  FreeAndClear(Server->HostName);
  FreeAndClear(Server->Parsed);
}

ConnectionPlan ChooseConnection(HttpInstance *Instance, const RequestServer *Server) {
  // The null test must stay ahead of SameText, which reads the stored name.
  if (Instance->ServerHostName == nullptr || Server->Port != Instance->ServerPort ||
      !SameText(Server->HostName, Instance->ServerHostName) || !ConnectionReusable(Instance)) {
    return ConnectionNew;
  }
  if (TokenMapIterate(&Instance->RequestQueue, FindUnsentRequest, nullptr) == EFI_SUCCESS) {
    return ConnectionReuse;
  }
  return ConnectionQueue;
}

// Parsed holds offsets into UrlBuffer, so the buffer must still hold the URL that
// ReadRequestServer parsed.
EFI_STATUS ResolveRequestServer(HttpInstance *Instance, const RequestServer *Server) {
  EFI_STATUS Status;
  if (Instance->LocalAddressIsIPv6) {
    EFI_IPv6_ADDRESS Literal;
    Status = GetUrlIpv6Address(Instance->UrlBuffer, Server->Parsed, &Literal);
    if (!EFI_ERROR(Status)) {
      Instance->ServerIp6 = Literal;
    }
  } else {
    EFI_IPv4_ADDRESS Literal;
    Status = Ipv4TextToAddress(Server->HostName, &Literal);
    if (!EFI_ERROR(Status)) {
      Instance->ServerIp4 = Literal;
    }
  }
  return EFI_ERROR(Status) ? ResolveName(Instance, Server->HostName) : EFI_SUCCESS;
}
