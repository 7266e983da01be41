// UEFI TLS protocol and TLS configuration protocol with all their data types, the TLS service binding GUID and the HttpTlsCipherList variable vendor GUID.
#pragma once

#include "efi_types.h"
#include "efi_service_binding.h"

// These GUID macros expand to a brace initializer, so they can initialize an EFI_GUID but cannot
// be used as an expression or passed as an argument. C code has to define its own object from
// them; C++ code can use the objects at the end of the header.
#define EFI_TLS_SERVICE_BINDING_PROTOCOL_GUID { 0x952CB795, 0xFF36, 0x48CF, { 0xA2, 0x49, 0x4D, 0xF4, 0x86, 0xD6, 0xAB, 0x8D } }
#define EFI_TLS_PROTOCOL_GUID { 0x00CA959F, 0x6CFA, 0x4DB1, { 0x95, 0xBC, 0xE4, 0x6C, 0x47, 0x51, 0x43, 0x90 } }
#define EFI_TLS_CONFIGURATION_PROTOCOL_GUID { 0x1682FE44, 0xBD7A, 0x4407, { 0xB7, 0xC7, 0xDC, 0xA3, 0x7C, 0xA3, 0x92, 0x2D } }

// Vendor GUID of the "HttpTlsCipherList" variable (a sequence of EFI_TLS_CIPHER entries).
#define HTTP_TLS_CIPHER_LIST_VARIABLE_GUID { 0x46DDB415, 0x5244, 0x49C7, { 0x93, 0x74, 0xF0, 0xE2, 0x98, 0xE7, 0xD3, 0x86 } }

// Declared ahead of the definitions because the function pointer types take a This pointer to a
// structure whose members are those same function types.
typedef struct EFI_TLS_PROTOCOL EFI_TLS_PROTOCOL;
typedef struct EFI_TLS_CONFIGURATION_PROTOCOL EFI_TLS_CONFIGURATION_PROTOCOL;

// ---------------------------------------------------------------------------
// Session data types.
// ---------------------------------------------------------------------------
typedef enum {
  // Selects what the untyped Data pointer of SetSessionData and GetSessionData refers to, so the
  // selector, the structure behind Data and DataSize must agree. The compiler cannot check this.
  // The numbers are part of the binary interface and must not be reordered.
  EfiTlsVersion = 0,
  EfiTlsConnectionEnd = 1,
  EfiTlsCipherList = 2,
  EfiTlsCompressionMethod = 3,
  EfiTlsExtensionData = 4,
  EfiTlsVerifyMethod = 5,
  EfiTlsSessionID = 6,
  EfiTlsSessionState = 7,
  EfiTlsClientRandom = 8,
  EfiTlsServerRandom = 9,
  EfiTlsKeyMaterial = 10,
  EfiTlsVerifyHost = 11,
  // One past the last selector, so a valid value is below 12. It shifts whenever a selector is
  // added and is not itself a data type.
  EfiTlsSessionDataTypeMaximum = 12
} EFI_TLS_SESSION_DATA_TYPE;
// The enum is passed by value to firmware built separately, and its width is the compiler's
// choice, so a build with short enums must stop here.
EFI_STATIC_ASSERT(sizeof(EFI_TLS_SESSION_DATA_TYPE) == 4);

// Wire-format structures use byte packing.
#pragma pack(push, 1)

typedef struct {
  // Holds the TLS wire version, not the marketing one: TLS 1.2 is Major 3, Minor 3.
  UINT8 Major;
  UINT8 Minor;
} EFI_TLS_VERSION;

// Cipher suite, the two bytes of its IANA number.
typedef struct {
  // The high byte comes first, so suite 0xC02F is Data1 = 0xC0 and Data2 = 0x2F. Loading the pair
  // as a little-endian UINT16 would swap them.
  UINT8 Data1;
  UINT8 Data2;
} EFI_TLS_CIPHER;

// A 4-byte header with variable data behind it. Data[1] only marks where the data starts, and
// sizeof is 5 because it counts that one byte. Size a buffer for n data bytes as offsetof(Data) +
// n, so 10 bytes need 14.
typedef struct {
  UINT16 ExtensionType;
  UINT16 Length;
  UINT8 Data[1];
} EFI_TLS_EXTENSION;

// 4 bytes of time and 28 random bytes make up the 32-byte Random of the TLS hello messages.
typedef struct {
  UINT32 GmtUnixTime;
  UINT8 RandomBytes[28];
} EFI_TLS_RANDOM;

typedef struct {
  UINT8 Data[48];
} EFI_TLS_MASTER_SECRET;

#define MAX_TLS_SESSION_ID_LENGTH 32
// Length says how many bytes of Data are in use and must not exceed 32. The structure keeps its
// full 34 bytes even for a shorter ID.
typedef struct {
  UINT16 Length;
  UINT8 Data[MAX_TLS_SESSION_ID_LENGTH];
} EFI_TLS_SESSION_ID;

// Host-name verification settings: Flags immediately followed by HostName, 12 bytes.
typedef UINT32 EFI_TLS_VERIFY_HOST_FLAG;
// Byte packing puts the 8-byte pointer at offset 4 instead of 8. Access HostName through the
// structure: its own address may be misaligned, so it should not be kept as a plain CHAR8 **.
typedef struct {
  EFI_TLS_VERIFY_HOST_FLAG Flags;
  CHAR8 *HostName;
} EFI_TLS_VERIFY_HOST;

#pragma pack(pop)

// The checks from here on confirm that the packing took effect: an alignment of 1 means these
// types may sit at any byte offset of a buffer.
EFI_STATIC_ASSERT(sizeof(EFI_TLS_VERSION) == 2);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_VERSION) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_VERSION, Major) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_VERSION, Minor) == 1);

EFI_STATIC_ASSERT(sizeof(EFI_TLS_CIPHER) == 2);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_CIPHER) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_CIPHER, Data1) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_CIPHER, Data2) == 1);

EFI_STATIC_ASSERT(offsetof(EFI_TLS_EXTENSION, Data) == 4);
EFI_STATIC_ASSERT(sizeof(EFI_TLS_RANDOM) == 32);
EFI_STATIC_ASSERT(sizeof(EFI_TLS_MASTER_SECRET) == 48);
EFI_STATIC_ASSERT(sizeof(EFI_TLS_SESSION_ID) == 34);

EFI_STATIC_ASSERT(sizeof(EFI_TLS_VERIFY_HOST_FLAG) == 4);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_VERIFY_HOST_FLAG) == 4);
EFI_STATIC_ASSERT(sizeof(EFI_TLS_VERIFY_HOST) == 12);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_VERIFY_HOST) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_VERIFY_HOST, Flags) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_VERIFY_HOST, HostName) == 4);

typedef enum {
  EfiTlsClient = 0,
  EfiTlsServer = 1
} EFI_TLS_CONNECTION_END;
EFI_STATIC_ASSERT(sizeof(EFI_TLS_CONNECTION_END) == 4);

typedef UINT8 EFI_TLS_COMPRESSION;

// Peer verification method (bit mask).
typedef UINT32 EFI_TLS_VERIFY;
// Zero has no bit to test, so compare the whole mask with it; masking with EFI_TLS_VERIFY_NONE
// always gives 0.
#define EFI_TLS_VERIFY_NONE 0x0U
// The nonzero values are single bits to be joined with OR: verifying the peer and failing without
// its certificate is 0x1 | 0x2 = 0x3.
#define EFI_TLS_VERIFY_PEER 0x1U
#define EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT 0x2U
#define EFI_TLS_VERIFY_CLIENT_ONCE 0x4U
EFI_STATIC_ASSERT(sizeof(EFI_TLS_VERIFY) == 4);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_VERIFY) == 4);

// Host-name verification flags (bit mask).
#define EFI_TLS_VERIFY_FLAG_NONE 0x00U
// One bit per option, so they combine freely: refusing wildcards and never checking the subject is
// 0x02 | 0x20 = 0x22. Nothing in the values stops contradictory bits such as 0x01 and 0x20 from
// being set together.
#define EFI_TLS_VERIFY_FLAG_ALWAYS_CHECK_SUBJECT 0x01U
#define EFI_TLS_VERIFY_FLAG_NO_WILDCARDS 0x02U
#define EFI_TLS_VERIFY_FLAG_NO_PARTIAL_WILDCARDS 0x04U
#define EFI_TLS_VERIFY_FLAG_MULTI_LABEL_WILDCARDS 0x08U
#define EFI_TLS_VERIFY_FLAG_SINGLE_LABEL_SUBDOMAINS 0x10U
#define EFI_TLS_VERIFY_FLAG_NEVER_CHECK_SUBJECT 0x20U

// The value type that belongs to the EfiTlsSessionState selector.
typedef enum {
  EfiTlsSessionNotStarted = 0,
  EfiTlsSessionHandShaking = 1,
  EfiTlsSessionDataTransferring = 2,
  EfiTlsSessionClosing = 3,
  EfiTlsSessionError = 4,
  EfiTlsSessionStateMaximum = 5
} EFI_TLS_SESSION_STATE;
EFI_STATIC_ASSERT(sizeof(EFI_TLS_SESSION_STATE) == 4);

// ---------------------------------------------------------------------------
// Packet processing.
// ---------------------------------------------------------------------------
typedef struct {
  // Declared after the packing ends, so 4 bytes of padding follow this field and the pointer lands
  // at offset 8. An array of fragments therefore has a stride of 16 bytes, not 12.
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_TLS_FRAGMENT_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TLS_FRAGMENT_DATA) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_FRAGMENT_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_FRAGMENT_DATA, FragmentLength) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_FRAGMENT_DATA, FragmentBuffer) == 8);

typedef enum {
  EfiTlsEncrypt = 0,
  EfiTlsDecrypt = 1
} EFI_TLS_CRYPT_MODE;
EFI_STATIC_ASSERT(sizeof(EFI_TLS_CRYPT_MODE) == 4);

// ---------------------------------------------------------------------------
// TLS protocol.
// ---------------------------------------------------------------------------
typedef EFI_STATUS(EFIAPI *EFI_TLS_SET_SESSION_DATA)(IN EFI_TLS_PROTOCOL *This, IN EFI_TLS_SESSION_DATA_TYPE DataType,
                                                     IN VOID *Data, IN UINTN DataSize);
// DataSize goes both ways: set it to the capacity of Data before the call and read the resulting
// size afterwards. An uninitialized value would be taken as the capacity.
typedef EFI_STATUS(EFIAPI *EFI_TLS_GET_SESSION_DATA)(IN EFI_TLS_PROTOCOL *This, IN EFI_TLS_SESSION_DATA_TYPE DataType,
                                                     IN OUT VOID *Data OPTIONAL, IN OUT UINTN *DataSize);
// Both buffers are optional, but each has its size argument. BufferSize is read as well as
// written, so it needs a value even when Buffer is absent.
typedef EFI_STATUS(EFIAPI *EFI_TLS_BUILD_RESPONSE_PACKET)(IN EFI_TLS_PROTOCOL *This,
                                                          IN UINT8 *RequestBuffer OPTIONAL, IN UINTN RequestSize,
                                                          OUT UINT8 *Buffer OPTIONAL, IN OUT UINTN *BufferSize);
// The table is passed by the address of its pointer, and the count by address too, so the call can
// replace both. Read them back afterwards instead of relying on the old table pointer. CryptMode
// selects the direction.
typedef EFI_STATUS(EFIAPI *EFI_TLS_PROCESS_PACKET)(IN EFI_TLS_PROTOCOL *This,
                                                   IN OUT EFI_TLS_FRAGMENT_DATA **FragmentTable,
                                                   IN OUT UINT32 *FragmentCount, IN EFI_TLS_CRYPT_MODE CryptMode);

// A table of function pointers called by position. Reordering or inserting a member would make
// callers jump to the wrong service, which is what the offset checks below guard against.
struct EFI_TLS_PROTOCOL {
  EFI_TLS_SET_SESSION_DATA SetSessionData;
  EFI_TLS_GET_SESSION_DATA GetSessionData;
  EFI_TLS_BUILD_RESPONSE_PACKET BuildResponsePacket;
  EFI_TLS_PROCESS_PACKET ProcessPacket;
};
EFI_STATIC_ASSERT(sizeof(EFI_TLS_PROTOCOL) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_PROTOCOL, SetSessionData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_PROTOCOL, GetSessionData) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_PROTOCOL, BuildResponsePacket) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_PROTOCOL, ProcessPacket) == 24);

// ---------------------------------------------------------------------------
// TLS configuration protocol.
// ---------------------------------------------------------------------------
typedef enum {
  // Selects the meaning of Data for the configuration protocol. These numbers overlap with
  // EFI_TLS_SESSION_DATA_TYPE, so 2 is a CA certificate here but the cipher list there.
  EfiTlsConfigDataTypeHostPublicCert = 0,
  EfiTlsConfigDataTypeHostPrivateKey = 1,
  EfiTlsConfigDataTypeCACertificate = 2,
  EfiTlsConfigDataTypeCertRevocationList = 3,
  EfiTlsConfigDataTypeMaximum = 4
} EFI_TLS_CONFIG_DATA_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_TLS_CONFIG_DATA_TYPE) == 4);

typedef EFI_STATUS(EFIAPI *EFI_TLS_CONFIGURATION_SET_DATA)(IN EFI_TLS_CONFIGURATION_PROTOCOL *This,
                                                           IN EFI_TLS_CONFIG_DATA_TYPE DataType, IN VOID *Data,
                                                           IN UINTN DataSize);
// Follows the same in-out size convention as EFI_TLS_GET_SESSION_DATA.
typedef EFI_STATUS(EFIAPI *EFI_TLS_CONFIGURATION_GET_DATA)(IN EFI_TLS_CONFIGURATION_PROTOCOL *This,
                                                           IN EFI_TLS_CONFIG_DATA_TYPE DataType,
                                                           IN OUT VOID *Data OPTIONAL, IN OUT UINTN *DataSize);

// Keeps certificates and keys apart from the session settings of EFI_TLS_PROTOCOL; its layout is
// just as fixed.
struct EFI_TLS_CONFIGURATION_PROTOCOL {
  EFI_TLS_CONFIGURATION_SET_DATA SetData;
  EFI_TLS_CONFIGURATION_GET_DATA GetData;
};
EFI_STATIC_ASSERT(sizeof(EFI_TLS_CONFIGURATION_PROTOCOL) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TLS_CONFIGURATION_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_CONFIGURATION_PROTOCOL, SetData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TLS_CONFIGURATION_PROTOCOL, GetData) == 8);

#ifdef __cplusplus
// Inline variables give the whole program one object per GUID although many sources include the
// header. They are not const, so their address fits parameters declared as plain EFI_GUID *, and
// nothing may write through it.
inline EFI_GUID gEfiTlsServiceBindingProtocolGuid = EFI_TLS_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiTlsProtocolGuid = EFI_TLS_PROTOCOL_GUID;
inline EFI_GUID gEfiTlsConfigurationProtocolGuid = EFI_TLS_CONFIGURATION_PROTOCOL_GUID;
inline EFI_GUID gHttpTlsCipherListVariableGuid = HTTP_TLS_CIPHER_LIST_VARIABLE_GUID;
#endif
