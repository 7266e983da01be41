// PI PCD protocol, the platform PCD token space GUID and the token numbers this platform defines.
#pragma once

#include "efi_types.h"

// Describes the binary interface through which code reads and writes platform configuration values
// at run time. A caller locates the protocol by its GUID, then passes a token space GUID and a
// token number to the accessor whose width matches the value. The platform's own tokens live in a
// separate token space, so their numbers mean nothing without that GUID. The function table is
// fixed by position, which the assertions check, and C++ code also gets typed constants and GUID
// objects whose address can be passed.
#define EFI_PCD_PROTOCOL_GUID { 0x13A3F0F6, 0x264A, 0x3EF0, { 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34 } }

// Token space of the platform's own PCDs.
#define PLATFORM_PCD_TOKEN_SPACE_GUID { 0x40E064B2, 0x0AE0, 0x48B1, { 0xA0, 0x7D, 0xF8, 0xCF, 0x1E, 0x1A, 0x23, 0x10 } }

// Token numbers in the platform token space.
#define PCD_TOKEN_RESPONSE_TIMEOUT_SECONDS ((UINTN)0x10001) // 64-bit: time-out in seconds of each response read
#define PCD_TOKEN_TLS_NO_PEER_VERIFY ((UINTN)0x10002)       // 8-bit: 1 switches off TLS peer verification
#define PCD_TOKEN_TLS_NO_HOST_VERIFY ((UINTN)0x10003)       // 8-bit: non-zero switches off host-name verification

// Invoked when the watched token is set. TokenData points to the new value and TokenDataSize gives
// its length in bytes; there is no return value, so the callback cannot report a failure.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                IN OUT VOID *TokenData, IN UINTN TokenDataSize);

typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_SET_SKU)(IN UINTN SkuId);
// The getters return the value itself and no EFI_STATUS, so an unknown token cannot be told from a
// real value by the result. Both TLS switches are 8-bit tokens and go through this type.
typedef UINT8(EFIAPI *EFI_PCD_PROTOCOL_GET_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16(EFIAPI *EFI_PCD_PROTOCOL_GET_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32(EFIAPI *EFI_PCD_PROTOCOL_GET_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
// The response time-out is a 64-bit token, so it is read with this width; a narrower getter does
// not match its declared size.
typedef UINT64(EFIAPI *EFI_PCD_PROTOCOL_GET_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
// Returns a pointer to the stored data without its length; GetSize supplies the byte count for the
// same token.
typedef VOID *(EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN(EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
// SizeOfValue is passed by address because it also carries a result: if the buffer is larger than
// the token allows, the call fails and the maximum size is written back.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                         IN OUT UINTN *SizeOfValue, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                         IN BOOLEAN Value);
// A NULL Guid selects tokens that lie outside any GUID-named token space. CancelCallback needs the
// same Guid, token and function to find the registration again.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                             IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                             IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// Token numbers are sparse, so enumeration goes through this call instead of counting up. Start
// with *TokenNumber at 0 and feed each result back in.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN)(IN CONST EFI_GUID *Guid OPTIONAL,
                                                            IN OUT UINTN *TokenNumber);
// Takes the address of a GUID pointer and replaces that pointer; starting with a NULL pointer
// yields the first token space.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(IN OUT CONST EFI_GUID **Guid);

// Callers reach these functions by offset, so members must not be reordered, removed or inserted.
typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU SetSku;
  EFI_PCD_PROTOCOL_GET_8 Get8;
  EFI_PCD_PROTOCOL_GET_16 Get16;
  EFI_PCD_PROTOCOL_GET_32 Get32;
  EFI_PCD_PROTOCOL_GET_64 Get64;
  EFI_PCD_PROTOCOL_GET_POINTER GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;
  EFI_PCD_PROTOCOL_SET_8 Set8;
  EFI_PCD_PROTOCOL_SET_16 Set16;
  EFI_PCD_PROTOCOL_SET_32 Set32;
  EFI_PCD_PROTOCOL_SET_64 Set64;
  EFI_PCD_PROTOCOL_SET_POINTER SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} EFI_PCD_PROTOCOL;
// 18 function pointers of 8 bytes each give 144, which ties this header to 64-bit targets.
EFI_STATIC_ASSERT(sizeof(EFI_PCD_PROTOCOL) == 144);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_PCD_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, SetSku) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Get8) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Get16) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Get32) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Get64) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, GetPtr) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, GetBool) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, GetSize) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Set8) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Set16) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Set32) == 80);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, Set64) == 88);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, SetPtr) == 96);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, SetBool) == 104);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, CallbackOnSet) == 112);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, CancelCallback) == 120);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, GetNextToken) == 128);
EFI_STATIC_ASSERT(offsetof(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 136);

#ifdef __cplusplus
// Being inline, the variable is one object across all C++ sources that include the header. It is
// not const, so its address fits the EFI_GUID * parameters of the boot services; nothing should
// write to it.
inline EFI_GUID gEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
inline EFI_GUID gPlatformPcdTokenSpaceGuid = PLATFORM_PCD_TOKEN_SPACE_GUID;

// Token numbers under the names the driver's design uses.
inline constexpr UINTN PcdResponseTimeoutSeconds = PCD_TOKEN_RESPONSE_TIMEOUT_SECONDS;
// An 8-bit token, to be used with Get8 and Set8.
inline constexpr UINTN PcdTlsNoPeerVerify = PCD_TOKEN_TLS_NO_PEER_VERIFY;
inline constexpr UINTN PcdTlsNoHostVerify = PCD_TOKEN_TLS_NO_HOST_VERIFY;
#endif
