// UEFI HTTP utilities protocol (build and parse HTTP header sections) and its GUID.
#pragma once

#include "efi_types.h"
#include "efi_http.h"

#define EFI_HTTP_UTILITIES_PROTOCOL_GUID { 0x3E35C163, 0x4074, 0x45DD, { 0x43, 0x1E, 0x23, 0x98, 0x9D, 0xD8, 0x6B, 0x32 } }

typedef struct EFI_HTTP_UTILITIES_PROTOCOL EFI_HTTP_UTILITIES_PROTOCOL;

// Builds a header section from a seed message, deleting the fields named in DeleteList and appending the
// fields AppendList points to. NewMessage is a pool buffer owned by the caller.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_UTILS_BUILD)(IN EFI_HTTP_UTILITIES_PROTOCOL *This, IN UINTN SeedMessageSize,
                                                 IN VOID *SeedMessage OPTIONAL, IN UINTN DeleteCount,
                                                 IN CHAR8 *DeleteList[] OPTIONAL, IN UINTN AppendCount,
                                                 IN EFI_HTTP_HEADER *AppendList[] OPTIONAL,
                                                 OUT UINTN *NewMessageSize, OUT VOID **NewMessage);

// Parses a header section into a pool array of header fields owned by the caller.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_UTILS_PARSE)(IN EFI_HTTP_UTILITIES_PROTOCOL *This, IN CHAR8 *HttpMessage,
                                                 IN UINTN HttpMessageSize, OUT EFI_HTTP_HEADER **HeaderFields,
                                                 OUT UINTN *FieldCount);

struct EFI_HTTP_UTILITIES_PROTOCOL {
  EFI_HTTP_UTILS_BUILD Build;
  EFI_HTTP_UTILS_PARSE Parse;
};
EFI_STATIC_ASSERT(sizeof(EFI_HTTP_UTILITIES_PROTOCOL) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_HTTP_UTILITIES_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_HTTP_UTILITIES_PROTOCOL, Build) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_HTTP_UTILITIES_PROTOCOL, Parse) == 8);

#ifdef __cplusplus
inline EFI_GUID gEfiHttpUtilitiesProtocolGuid = EFI_HTTP_UTILITIES_PROTOCOL_GUID;
#endif
