// UEFI base types, calling convention, status codes, GUID and address types, TPLs, event types and core enumerations.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Static assertion helper usable from C11 and C++.
// ---------------------------------------------------------------------------
#ifdef __cplusplus
#define EFI_STATIC_ASSERT(Expr) static_assert((Expr), #Expr)
// Lets the layout checks be written once for both languages, since C11 spells these operators
// differently.
#define EFI_ALIGNOF(Type) alignof(Type)
#else
// The expression is also turned into text, so a failing check prints the condition that was
// broken.
#define EFI_STATIC_ASSERT(Expr) _Static_assert((Expr), #Expr)
#define EFI_ALIGNOF(Type) _Alignof(Type)
#endif

// ---------------------------------------------------------------------------
// Calling convention and parameter annotations.
// ---------------------------------------------------------------------------
#ifndef EFIAPI
#if defined(__x86_64__) || defined(_M_X64)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif
#endif

#ifndef IN
#define IN
#endif
#ifndef OUT
#define OUT
#endif
#ifndef OPTIONAL
#define OPTIONAL
#endif
#ifndef CONST
#define CONST const
#endif
#ifndef VOID
#define VOID void
#endif

// Packed structure attribute (the headers themselves use #pragma pack).
#ifndef EFI_PACKED
#define EFI_PACKED __attribute__((packed))
#endif

// ---------------------------------------------------------------------------
// Base types.
// ---------------------------------------------------------------------------
typedef uint8_t UINT8;
// The fixed-width types tie each name to an exact size, because these types describe memory shared
// with firmware that was compiled separately.
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
// UINTN is the native word of the platform and is fixed at 64 bits here. The header therefore fits
// 64-bit targets only, and the pointer size check further down stops other builds.
typedef uint64_t UINTN;
typedef int64_t INTN;

// A plain byte, not bool: storing 256 gives 0, and a nonzero value such as 2 is true in a
// condition yet differs from TRUE. Convert conditions explicitly and test for nonzero rather than
// comparing with TRUE.
typedef unsigned char BOOLEAN;
// Whether char is signed depends on the compiler and target, so cast to UINT8 before comparing or
// widening bytes above 0x7F.
typedef char CHAR8;
#ifdef __cplusplus
// In C++ char16_t is a distinct type, which lets u"" literals initialize CHAR16 strings without a
// cast; uint16_t would not accept them.
typedef char16_t CHAR16;
#else
typedef uint16_t CHAR16;
#endif

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#endif
#ifndef FALSE
#define FALSE ((BOOLEAN)0)
#endif

// The top bit marks an error and the remaining bits carry the code, so a status needs all 64 bits.
// Storing it in a 32-bit variable drops the error mark.
typedef UINTN EFI_STATUS;
// Handles and events are both opaque void pointers, so the compiler accepts one in place of the
// other, or any object pointer for either. Do not dereference them.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
// Addresses are integers and need a cast before use as pointers. They stay 64 bits wide regardless
// of pointer size.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

// Size and alignment are checked together because both decide the field offsets in every structure
// built from these types.
EFI_STATIC_ASSERT(sizeof(UINT8) == 1 && EFI_ALIGNOF(UINT8) == 1);
EFI_STATIC_ASSERT(sizeof(INT8) == 1 && EFI_ALIGNOF(INT8) == 1);
EFI_STATIC_ASSERT(sizeof(CHAR8) == 1 && EFI_ALIGNOF(CHAR8) == 1);
EFI_STATIC_ASSERT(sizeof(BOOLEAN) == 1 && EFI_ALIGNOF(BOOLEAN) == 1);
EFI_STATIC_ASSERT(sizeof(UINT16) == 2 && EFI_ALIGNOF(UINT16) == 2);
EFI_STATIC_ASSERT(sizeof(INT16) == 2 && EFI_ALIGNOF(INT16) == 2);
EFI_STATIC_ASSERT(sizeof(CHAR16) == 2 && EFI_ALIGNOF(CHAR16) == 2);
EFI_STATIC_ASSERT(sizeof(UINT32) == 4 && EFI_ALIGNOF(UINT32) == 4);
EFI_STATIC_ASSERT(sizeof(INT32) == 4 && EFI_ALIGNOF(INT32) == 4);
EFI_STATIC_ASSERT(sizeof(UINT64) == 8 && EFI_ALIGNOF(UINT64) == 8);
EFI_STATIC_ASSERT(sizeof(INT64) == 8 && EFI_ALIGNOF(INT64) == 8);
EFI_STATIC_ASSERT(sizeof(UINTN) == 8 && EFI_ALIGNOF(UINTN) == 8);
EFI_STATIC_ASSERT(sizeof(INTN) == 8 && EFI_ALIGNOF(INTN) == 8);
EFI_STATIC_ASSERT(sizeof(EFI_STATUS) == 8 && EFI_ALIGNOF(EFI_STATUS) == 8);
EFI_STATIC_ASSERT(sizeof(EFI_HANDLE) == 8 && EFI_ALIGNOF(EFI_HANDLE) == 8);
EFI_STATIC_ASSERT(sizeof(EFI_EVENT) == 8 && EFI_ALIGNOF(EFI_EVENT) == 8);
EFI_STATIC_ASSERT(sizeof(EFI_TPL) == 8);
// Interface structures store pointers at fixed offsets, so a target with 4-byte pointers would
// shift their members.
EFI_STATIC_ASSERT(sizeof(VOID *) == 8);

// ---------------------------------------------------------------------------
// GUID.
// ---------------------------------------------------------------------------
typedef struct {
  // The first three fields are integers and are stored in native byte order, while Data4 is a
  // plain byte sequence. On a little-endian machine a GUID written as 00CA959F-... therefore
  // begins in memory with 9F 95 CA 00.
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
EFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16);
// The UINT32 member demands 4-byte alignment. A GUID found at an arbitrary offset of a byte buffer
// should be copied out instead of accessed through a cast pointer.
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_GUID) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_GUID, Data1) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_GUID, Data2) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_GUID, Data3) == 6);
EFI_STATIC_ASSERT(offsetof(EFI_GUID, Data4) == 8);

// ---------------------------------------------------------------------------
// Network addresses.
// ---------------------------------------------------------------------------
typedef struct {
  // The bytes are kept in network order, so Addr[0] is the first number of the dotted form. Being
  // bytes only, the type may sit at any offset.
  UINT8 Addr[4];
} EFI_IPv4_ADDRESS;
EFI_STATIC_ASSERT(sizeof(EFI_IPv4_ADDRESS) == 4 && EFI_ALIGNOF(EFI_IPv4_ADDRESS) == 1);

typedef struct {
  UINT8 Addr[16];
} EFI_IPv6_ADDRESS;
EFI_STATIC_ASSERT(sizeof(EFI_IPv6_ADDRESS) == 16 && EFI_ALIGNOF(EFI_IPv6_ADDRESS) == 1);

// The union does not record which form it holds; the caller has to know that from elsewhere. An
// IPv4 address fills only the first 4 of the 16 bytes, so clear the rest before comparing whole
// unions.
typedef union {
  // The word view raises the alignment from 1 to 4, so a pointer to a bare EFI_IPv6_ADDRESS cannot
  // simply be cast to this union.
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
} EFI_IP_ADDRESS;
EFI_STATIC_ASSERT(sizeof(EFI_IP_ADDRESS) == 16 && EFI_ALIGNOF(EFI_IP_ADDRESS) == 4);

// Sized for the longest hardware address; an Ethernet address uses the first 6 bytes. The length
// in use has to come from elsewhere.
typedef struct {
  UINT8 Addr[32];
} EFI_MAC_ADDRESS;
EFI_STATIC_ASSERT(sizeof(EFI_MAC_ADDRESS) == 32);

// ---------------------------------------------------------------------------
// Time.
// ---------------------------------------------------------------------------
typedef struct {
  UINT16 Year;        // 1900 - 9999
  UINT8 Month;        // 1 - 12
  UINT8 Day;          // 1 - 31
  UINT8 Hour;         // 0 - 23
  UINT8 Minute;       // 0 - 59
  UINT8 Second;       // 0 - 59
  // Fills offset 7, after the 2-byte year and five single bytes, so that Nanosecond starts at its
  // natural offset 8.
  UINT8 Pad1;
  UINT32 Nanosecond;  // 0 - 999,999,999
  INT16 TimeZone;     // -1440 to 1440 or EFI_UNSPECIFIED_TIMEZONE
  // A bit mask of the EFI_TIME_*_DAYLIGHT values, not a boolean.
  UINT8 Daylight;
  // Brings the structure to 16 bytes: 12 up to TimeZone, 2 for it, 1 for Daylight and this one.
  UINT8 Pad2;
} EFI_TIME;
EFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TIME, Nanosecond) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TIME, TimeZone) == 12);

#define EFI_TIME_ADJUST_DAYLIGHT 0x01
#define EFI_TIME_IN_DAYLIGHT 0x02
// Equals 2047, outside the valid range of -1440 to 1440, so it cannot be mistaken for a real
// offset. Test for it before doing arithmetic with TimeZone.
#define EFI_UNSPECIFIED_TIMEZONE 0x07FF

// ---------------------------------------------------------------------------
// Status codes.
// ---------------------------------------------------------------------------
#define EFI_ERROR_BIT (1ULL << 63)
// Adds the error bit to a small code: EFIERR(5) becomes 0x8000000000000005.
#define EFIERR(a) (EFI_ERROR_BIT | (UINT64)(a))
// Looks at the top bit alone, so warnings count as success. Compare with EFI_SUCCESS where a
// warning matters.
#define EFI_ERROR(Status) (((EFI_STATUS)(Status) & EFI_ERROR_BIT) != 0)

#ifdef __cplusplus
// The same test as the macro, but with a typed argument and usable in constant expressions.
constexpr inline bool EfiError(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }
#endif

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR ((EFI_STATUS)EFIERR(1))
#define EFI_INVALID_PARAMETER ((EFI_STATUS)EFIERR(2))
#define EFI_UNSUPPORTED ((EFI_STATUS)EFIERR(3))
#define EFI_BAD_BUFFER_SIZE ((EFI_STATUS)EFIERR(4))
#define EFI_BUFFER_TOO_SMALL ((EFI_STATUS)EFIERR(5))
#define EFI_NOT_READY ((EFI_STATUS)EFIERR(6))
#define EFI_DEVICE_ERROR ((EFI_STATUS)EFIERR(7))
#define EFI_WRITE_PROTECTED ((EFI_STATUS)EFIERR(8))
#define EFI_OUT_OF_RESOURCES ((EFI_STATUS)EFIERR(9))
#define EFI_VOLUME_CORRUPTED ((EFI_STATUS)EFIERR(10))
#define EFI_VOLUME_FULL ((EFI_STATUS)EFIERR(11))
#define EFI_NO_MEDIA ((EFI_STATUS)EFIERR(12))
#define EFI_MEDIA_CHANGED ((EFI_STATUS)EFIERR(13))
#define EFI_NOT_FOUND ((EFI_STATUS)EFIERR(14))
#define EFI_ACCESS_DENIED ((EFI_STATUS)EFIERR(15))
#define EFI_NO_RESPONSE ((EFI_STATUS)EFIERR(16))
#define EFI_NO_MAPPING ((EFI_STATUS)EFIERR(17))
#define EFI_TIMEOUT ((EFI_STATUS)EFIERR(18))
#define EFI_NOT_STARTED ((EFI_STATUS)EFIERR(19))
#define EFI_ALREADY_STARTED ((EFI_STATUS)EFIERR(20))
#define EFI_ABORTED ((EFI_STATUS)EFIERR(21))
#define EFI_ICMP_ERROR ((EFI_STATUS)EFIERR(22))
#define EFI_TFTP_ERROR ((EFI_STATUS)EFIERR(23))
#define EFI_PROTOCOL_ERROR ((EFI_STATUS)EFIERR(24))
#define EFI_INCOMPATIBLE_VERSION ((EFI_STATUS)EFIERR(25))
#define EFI_SECURITY_VIOLATION ((EFI_STATUS)EFIERR(26))
#define EFI_CRC_ERROR ((EFI_STATUS)EFIERR(27))
#define EFI_END_OF_MEDIA ((EFI_STATUS)EFIERR(28))
// The numbering is not contiguous: it goes from 28 to 31 here, and later from 35 to 100. Do not
// use the codes as a dense table index.
#define EFI_END_OF_FILE ((EFI_STATUS)EFIERR(31))
#define EFI_INVALID_LANGUAGE ((EFI_STATUS)EFIERR(32))
#define EFI_COMPROMISED_DATA ((EFI_STATUS)EFIERR(33))
#define EFI_IP_ADDRESS_CONFLICT ((EFI_STATUS)EFIERR(34))
#define EFI_HTTP_ERROR ((EFI_STATUS)EFIERR(35))
#define EFI_NETWORK_UNREACHABLE ((EFI_STATUS)EFIERR(100))
#define EFI_HOST_UNREACHABLE ((EFI_STATUS)EFIERR(101))
#define EFI_PROTOCOL_UNREACHABLE ((EFI_STATUS)EFIERR(102))
#define EFI_PORT_UNREACHABLE ((EFI_STATUS)EFIERR(103))
#define EFI_CONNECTION_FIN ((EFI_STATUS)EFIERR(104))
#define EFI_CONNECTION_RESET ((EFI_STATUS)EFIERR(105))
#define EFI_CONNECTION_REFUSED ((EFI_STATUS)EFIERR(106))

// Warnings reuse the low numbers of the errors without the top bit: 5 is stale data, while
// EFIERR(5) is a buffer that is too small. Removing the error bit for display makes the two
// indistinguishable.
#define EFI_WARN_UNKNOWN_GLYPH ((EFI_STATUS)1)
#define EFI_WARN_DELETE_FAILURE ((EFI_STATUS)2)
#define EFI_WARN_WRITE_FAILURE ((EFI_STATUS)3)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)
#define EFI_WARN_STALE_DATA ((EFI_STATUS)5)
#define EFI_WARN_FILE_SYSTEM ((EFI_STATUS)6)
#define EFI_WARN_RESET_REQUIRED ((EFI_STATUS)7)

// These checks compare the decimal codes with their full 64-bit values, written in hexadecimal:
// code 10 ends in 0a and code 100 in 64.
EFI_STATIC_ASSERT(EFI_LOAD_ERROR == 0x8000000000000001ULL);
EFI_STATIC_ASSERT(EFI_INVALID_PARAMETER == 0x8000000000000002ULL);
EFI_STATIC_ASSERT(EFI_UNSUPPORTED == 0x8000000000000003ULL);
EFI_STATIC_ASSERT(EFI_BAD_BUFFER_SIZE == 0x8000000000000004ULL);
EFI_STATIC_ASSERT(EFI_BUFFER_TOO_SMALL == 0x8000000000000005ULL);
EFI_STATIC_ASSERT(EFI_NOT_READY == 0x8000000000000006ULL);
EFI_STATIC_ASSERT(EFI_DEVICE_ERROR == 0x8000000000000007ULL);
EFI_STATIC_ASSERT(EFI_WRITE_PROTECTED == 0x8000000000000008ULL);
EFI_STATIC_ASSERT(EFI_OUT_OF_RESOURCES == 0x8000000000000009ULL);
EFI_STATIC_ASSERT(EFI_VOLUME_CORRUPTED == 0x800000000000000aULL);
EFI_STATIC_ASSERT(EFI_VOLUME_FULL == 0x800000000000000bULL);
EFI_STATIC_ASSERT(EFI_NO_MEDIA == 0x800000000000000cULL);
EFI_STATIC_ASSERT(EFI_MEDIA_CHANGED == 0x800000000000000dULL);
EFI_STATIC_ASSERT(EFI_NOT_FOUND == 0x800000000000000eULL);
EFI_STATIC_ASSERT(EFI_ACCESS_DENIED == 0x800000000000000fULL);
EFI_STATIC_ASSERT(EFI_NO_RESPONSE == 0x8000000000000010ULL);
EFI_STATIC_ASSERT(EFI_NO_MAPPING == 0x8000000000000011ULL);
EFI_STATIC_ASSERT(EFI_TIMEOUT == 0x8000000000000012ULL);
EFI_STATIC_ASSERT(EFI_NOT_STARTED == 0x8000000000000013ULL);
EFI_STATIC_ASSERT(EFI_ALREADY_STARTED == 0x8000000000000014ULL);
EFI_STATIC_ASSERT(EFI_ABORTED == 0x8000000000000015ULL);
EFI_STATIC_ASSERT(EFI_ICMP_ERROR == 0x8000000000000016ULL);
EFI_STATIC_ASSERT(EFI_TFTP_ERROR == 0x8000000000000017ULL);
EFI_STATIC_ASSERT(EFI_PROTOCOL_ERROR == 0x8000000000000018ULL);
EFI_STATIC_ASSERT(EFI_INCOMPATIBLE_VERSION == 0x8000000000000019ULL);
EFI_STATIC_ASSERT(EFI_SECURITY_VIOLATION == 0x800000000000001aULL);
EFI_STATIC_ASSERT(EFI_CRC_ERROR == 0x800000000000001bULL);
EFI_STATIC_ASSERT(EFI_END_OF_MEDIA == 0x800000000000001cULL);
EFI_STATIC_ASSERT(EFI_END_OF_FILE == 0x800000000000001fULL);
EFI_STATIC_ASSERT(EFI_INVALID_LANGUAGE == 0x8000000000000020ULL);
EFI_STATIC_ASSERT(EFI_COMPROMISED_DATA == 0x8000000000000021ULL);
EFI_STATIC_ASSERT(EFI_IP_ADDRESS_CONFLICT == 0x8000000000000022ULL);
EFI_STATIC_ASSERT(EFI_HTTP_ERROR == 0x8000000000000023ULL);
EFI_STATIC_ASSERT(EFI_NETWORK_UNREACHABLE == 0x8000000000000064ULL);
EFI_STATIC_ASSERT(EFI_HOST_UNREACHABLE == 0x8000000000000065ULL);
EFI_STATIC_ASSERT(EFI_PROTOCOL_UNREACHABLE == 0x8000000000000066ULL);
EFI_STATIC_ASSERT(EFI_PORT_UNREACHABLE == 0x8000000000000067ULL);
EFI_STATIC_ASSERT(EFI_CONNECTION_FIN == 0x8000000000000068ULL);
EFI_STATIC_ASSERT(EFI_CONNECTION_RESET == 0x8000000000000069ULL);
EFI_STATIC_ASSERT(EFI_CONNECTION_REFUSED == 0x800000000000006aULL);
// Pins down the predicate itself: an error is recognized, while success and a warning are not.
EFI_STATIC_ASSERT(EFI_ERROR(EFI_CONNECTION_RESET) && !EFI_ERROR(EFI_SUCCESS) && !EFI_ERROR(EFI_WARN_RESET_REQUIRED));

// ---------------------------------------------------------------------------
// Task priority levels.
// ---------------------------------------------------------------------------
#define TPL_APPLICATION ((EFI_TPL)4)
// The numbers are ordered by priority, so levels can be compared directly; code at a higher level
// interrupts code at a lower one. Code at TPL_CALLBACK holds off other callbacks but not
// notifications at TPL_NOTIFY.
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

// ---------------------------------------------------------------------------
// Event types and the notify function type.
// ---------------------------------------------------------------------------
#define EVT_TIMER 0x80000000U
// The types up to EVT_NOTIFY_SIGNAL are single bits that can be combined, such as a timer with a
// signal notification: 0x80000000 | 0x200 = 0x80000200.
#define EVT_RUNTIME 0x40000000U
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
// Contains the EVT_NOTIFY_SIGNAL bit plus 1, so it is a complete value to compare as a whole. A
// mask test for EVT_NOTIFY_SIGNAL also matches it.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

// The firmware calls this function, so an implementation must carry EFIAPI as well. With another
// calling convention it would read its arguments from the wrong registers. Context is untyped and
// must still be valid whenever the event can fire.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

// ---------------------------------------------------------------------------
// Memory types and allocation.
// ---------------------------------------------------------------------------
typedef enum {
  // The values appear in the firmware's memory map, so they are fixed and may not be renumbered.
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  // Boot services memory becomes free for the operating system after ExitBootServices, whereas the
  // two runtime types below must stay intact. Data needed later must not be placed here.
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  // Equals the number of types defined above, 16, and serves as an upper bound rather than a type
  // to allocate.
  EfiMaxMemoryType = 16
} EFI_MEMORY_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_MEMORY_TYPE) == 4);

// Decides how the address argument of a page allocation is read: ignored on input, as the highest
// acceptable address, or as the exact one.
typedef enum {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3
} EFI_ALLOCATE_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_ALLOCATE_TYPE) == 4);

// ---------------------------------------------------------------------------
// Timers, protocol interfaces, handle searches.
// ---------------------------------------------------------------------------
typedef enum {
  // Cancel stops a pending timer, periodic keeps firing at the interval, and relative fires once.
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2
} EFI_TIMER_DELAY;
EFI_STATIC_ASSERT(sizeof(EFI_TIMER_DELAY) == 4);

typedef enum {
  // The only member, yet the type still takes 4 bytes as a call argument, which the check below
  // ensures.
  EFI_NATIVE_INTERFACE = 0
} EFI_INTERFACE_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_INTERFACE_TYPE) == 4);

// Determines which other arguments of a handle search count: none for AllHandles, the registration
// key for ByRegisterNotify, and the protocol GUID for ByProtocol.
typedef enum {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2
} EFI_LOCATE_SEARCH_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_LOCATE_SEARCH_TYPE) == 4);
