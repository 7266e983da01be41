// Getters over the spans of a parsed URL. Each decodes its component into
// a pool buffer of the component's length plus one, which is the most a
// decoded text and its NUL can need.

#include "message/url_getters.h"

#include "message/ip_text.h"
#include "message/text_numbers.h"
#include "message/url_decode.h"
#include "support/base.h"

namespace {

constexpr UINT64 MaxPort = 0xFFFF;

// Decodes Length bytes at Text into a new pool buffer and appends a NUL.
// *DecodedLength, when asked for, counts the decoded bytes, which a "%00"
// makes differ from the length up to the first NUL.
EFI_STATUS DecodeToPoolText(const CHAR8 *Text, UINT32 Length, CHAR8 **Decoded, UINT32 *DecodedLength = nullptr) {
  PoolGuard<CHAR8> Buffer(static_cast<CHAR8 *>(AllocateZeroPoolBytes(static_cast<UINTN>(Length) + 1)));
  if (Buffer.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Written = 0;
  EFI_STATUS Status = DecodeUrlComponent(Text, Length, Buffer.Get(), &Written);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Buffer.Get()[Written] = '\0';
  if (DecodedLength != nullptr) {
    *DecodedLength = Written;
  }
  *Decoded = Buffer.Release();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GetUrlHostName(IN const CHAR8 *Url, IN const UrlParseResult *Result, OUT CHAR8 **HostName) {
  if (Url == nullptr || Result == nullptr || HostName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!UrlHasComponent(Result, UrlComponentHost)) {
    return EFI_NOT_FOUND;
  }
  const UrlComponentSpan &Host = Result->Components[UrlComponentHost];
  return DecodeToPoolText(Url + Host.Offset, Host.Length, HostName);
}

EFI_STATUS EFIAPI GetUrlIpv6Address(IN const CHAR8 *Url, IN const UrlParseResult *Result,
                                    OUT EFI_IPv6_ADDRESS *Address) {
  if (Url == nullptr || Result == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!UrlHasComponent(Result, UrlComponentHost)) {
    return EFI_NOT_FOUND;
  }
  const UrlComponentSpan &Host = Result->Components[UrlComponentHost];
  const CHAR8 *HostText = Url + Host.Offset;
  if (Host.Length < 2 || HostText[0] != '[' || HostText[Host.Length - 1] != ']') {
    return EFI_INVALID_PARAMETER;
  }
  // An empty "[]" fails here, in decoding.
  CHAR8 *Inner = nullptr;
  EFI_STATUS Status = DecodeToPoolText(HostText + 1, Host.Length - 2, &Inner);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolGuard<CHAR8> InnerGuard(Inner);
  const CHAR8 *End = nullptr;
  if (Ipv6TextToAddress(Inner, &End, Address) != EFI_SUCCESS || *End != '\0') {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetUrlPort(IN const CHAR8 *Url, IN const UrlParseResult *Result, OUT UINT16 *Port) {
  if (Url == nullptr || Result == nullptr || Port == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Port = 0;
  if (!UrlHasComponent(Result, UrlComponentPort)) {
    return EFI_NOT_FOUND;
  }
  const UrlComponentSpan &PortSpan = Result->Components[UrlComponentPort];
  CHAR8 *Digits = nullptr;
  UINT32 DigitCount = 0;
  EFI_STATUS Status = DecodeToPoolText(Url + PortSpan.Offset, PortSpan.Length, &Digits, &DigitCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolGuard<CHAR8> DigitsGuard(Digits);
  // Every decoded byte counts: a "%00" must not cut the port short.
  for (UINT32 Index = 0; Index < DigitCount; ++Index) {
    if (!IsDecimalDigit(Digits[Index])) {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINT64 Value = 0;
  if (DecimalTextToUint64(Digits, nullptr, &Value) != EFI_SUCCESS || Value > MaxPort) {
    return EFI_INVALID_PARAMETER;
  }
  *Port = static_cast<UINT16>(Value);
  return EFI_SUCCESS;
}
