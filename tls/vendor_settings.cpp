// The build-time settings of the allow-list, turned into constants when the
// driver is compiled: a malformed owner GUID stops the build.

#include "tls/vendor_settings.h"

#ifndef TESSARO_VENDOR_DOWNLOAD_HOST
#error "TESSARO_VENDOR_DOWNLOAD_HOST must name the vendor's download host"
#endif
#ifndef TESSARO_VENDOR_CERTIFICATE_OWNER
#error "TESSARO_VENDOR_CERTIFICATE_OWNER must give the owner GUID as xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
#endif

// Never defined, and called only where the setting is malformed: reaching
// it in the constant evaluation below stops the build.
void MalformedVendorCertificateOwner();

namespace {

constexpr UINT32 HexDigit(char C) {
  return (C >= '0' && C <= '9') ? UINT32(C - '0')
         : (C >= 'a' && C <= 'f') ? UINT32(C - 'a' + 10)
         : (C >= 'A' && C <= 'F') ? UINT32(C - 'A' + 10)
                                  : 0x100;  // not a digit: rejected by HexField
}

// Count hex digits from Text[At] as one number. A bad digit makes the
// constant evaluation fail.
constexpr UINT64 HexField(const char *Text, unsigned At, unsigned Count) {
  UINT64 Value = 0;
  for (unsigned Index = 0; Index < Count; ++Index) {
    UINT32 Digit = HexDigit(Text[At + Index]);
    if (Digit > 15) {
      MalformedVendorCertificateOwner();
    }
    Value = Value * 16 + Digit;
  }
  return Value;
}

constexpr EFI_GUID ParseGuidText(const char *Text) {
  if (Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-' || Text[36] != '\0') {
    MalformedVendorCertificateOwner();
  }
  EFI_GUID Guid{};
  Guid.Data1 = UINT32(HexField(Text, 0, 8));
  Guid.Data2 = UINT16(HexField(Text, 9, 4));
  Guid.Data3 = UINT16(HexField(Text, 14, 4));
  Guid.Data4[0] = UINT8(HexField(Text, 19, 2));
  Guid.Data4[1] = UINT8(HexField(Text, 21, 2));
  for (unsigned Index = 0; Index < 6; ++Index) {
    Guid.Data4[2 + Index] = UINT8(HexField(Text, 24 + 2 * Index, 2));
  }
  return Guid;
}

}  // namespace

extern const CHAR16 *const VendorAllowList[VendorAllowListLength] = {
    u"" TESSARO_VENDOR_DOWNLOAD_HOST u"/vantor/relmos/efi/boot.efi",
    u"" TESSARO_VENDOR_DOWNLOAD_HOST u"/vantor/relmos/vdiboot/efi/vdi.efi",
};

// Constant initialisation: the GUID is in the image, no code runs for it.
extern constinit const EFI_GUID VendorCertificateOwner = ParseGuidText(TESSARO_VENDOR_CERTIFICATE_OWNER);
