// UEFI table header, system table, boot and runtime services, device path, simple text console, configuration table, memory descriptor, variable attributes.
#pragma once

#include "efi_types.h"

// ---------------------------------------------------------------------------
// Forward declarations.
// ---------------------------------------------------------------------------
typedef struct EFI_SYSTEM_TABLE EFI_SYSTEM_TABLE;
// Declaring the tags first lets the function types below take pointers to these structures before
// their members are defined.
typedef struct EFI_BOOT_SERVICES EFI_BOOT_SERVICES;
typedef struct EFI_RUNTIME_SERVICES EFI_RUNTIME_SERVICES;
typedef struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// ---------------------------------------------------------------------------
// Table header.
// ---------------------------------------------------------------------------
typedef struct {
  // Tells which kind of table follows; compare it with the matching signature constant before
  // trusting the rest of the layout.
  UINT64 Signature;
  UINT32 Revision;
  // Size in bytes of the whole table and not just of this header, for example 120 for the system
  // table laid out below.
  UINT32 HeaderSize;
  // Computed over HeaderSize bytes with this field taken as 0. Whoever changes an entry of a table
  // must zero the field, recompute the checksum and store it, or later checks of the table fail.
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TABLE_HEADER) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, Signature) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, Revision) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12);
EFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, CRC32) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, Reserved) == 20);

// The major number sits in the upper 16 bits and the minor in the lower 16: (2 << 16) | 100 is
// 0x00020064. Revisions can therefore be compared as plain integers.
#define EFI_2_100_SYSTEM_TABLE_REVISION ((2U << 16) | 100U)
#define EFI_SPECIFICATION_VERSION EFI_2_100_SYSTEM_TABLE_REVISION
#define EFI_SYSTEM_TABLE_REVISION EFI_2_100_SYSTEM_TABLE_REVISION
#define EFI_BOOT_SERVICES_REVISION EFI_SPECIFICATION_VERSION
#define EFI_RUNTIME_SERVICES_REVISION EFI_SPECIFICATION_VERSION

// The constants look reversed because the low byte is stored first on a little-endian machine:
// 0x49, the letter I, comes first in memory here.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL     // "IBI SYST"
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL    // "BOOTSERV"
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL // "RUNTSERV"

// ---------------------------------------------------------------------------
// Device path.
// ---------------------------------------------------------------------------
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  // The node length, low byte first and including this 4-byte header: { 0x14, 0x01 } means 276
  // bytes. It is a byte array because nodes may lie at unaligned addresses. A walk adds it to the
  // node address to reach the next node, so a value below 4 is invalid.
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
EFI_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_DEVICE_PATH_PROTOCOL, SubType) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_DEVICE_PATH_PROTOCOL, Length) == 2);

#define EFI_DEVICE_PATH_PROTOCOL_GUID { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
// A walk over a device path must test for this type before stepping on, since the path has no
// overall length field.
#define END_DEVICE_PATH_TYPE 0x7F
// Ends the whole path; nothing after this node belongs to it.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
// Ends one instance only, and another instance follows in the same multi-instance path.
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

// ---------------------------------------------------------------------------
// Memory descriptor.
// ---------------------------------------------------------------------------
typedef struct {
  // Four padding bytes follow, because the 64-bit PhysicalStart has to begin at 8.
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counted in 4 KiB pages whatever page size the processor uses, so 3 means 12288 bytes.
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
// This is the size of the structure, not necessarily the stride of a memory map. Step through a
// map with the DescriptorSize that GetMemoryMap returns, as firmware may use larger entries.
EFI_STATIC_ASSERT(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

#define EFI_MEMORY_DESCRIPTOR_VERSION 1
#define EFI_PAGE_SIZE 4096

// The attributes are single bits that can be combined. The cacheability bits state what a region
// supports, not how it is mapped at the moment, so several may be set together.
#define EFI_MEMORY_UC 0x0000000000000001ULL
#define EFI_MEMORY_WC 0x0000000000000002ULL
#define EFI_MEMORY_WT 0x0000000000000004ULL
#define EFI_MEMORY_WB 0x0000000000000008ULL
#define EFI_MEMORY_UCE 0x0000000000000010ULL
// This group starts at bit 12 and concerns protection and the kind of memory, separate from the
// cacheability bits above.
#define EFI_MEMORY_WP 0x0000000000001000ULL
#define EFI_MEMORY_RP 0x0000000000002000ULL
#define EFI_MEMORY_XP 0x0000000000004000ULL
#define EFI_MEMORY_NV 0x0000000000008000ULL
#define EFI_MEMORY_MORE_RELIABLE 0x0000000000010000ULL
#define EFI_MEMORY_RO 0x0000000000020000ULL
#define EFI_MEMORY_SP 0x0000000000040000ULL
#define EFI_MEMORY_CPU_CRYPTO 0x0000000000080000ULL
// Bit 63 marks regions that runtime services still use after boot services end. The operating
// system has to keep them mapped and give them a virtual address if it calls SetVirtualAddressMap.
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL

// ---------------------------------------------------------------------------
// Configuration table.
// ---------------------------------------------------------------------------
typedef struct {
  // Entries are found by comparing this GUID one by one, up to NumberOfTableEntries in the system
  // table. What VendorTable points to depends entirely on the GUID.
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
EFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

// ---------------------------------------------------------------------------
// Open-protocol attributes and information entry.
// ---------------------------------------------------------------------------
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001U
// Returns the interface without the tracking that BY_DRIVER gives, so the caller is not asked to
// let go before the protocol is removed.
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002U
// Only asks whether the handle supports the protocol; no interface pointer is returned, which is
// why that parameter of OpenProtocol is optional.
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004U
// Used by a bus driver to record that a child controller uses the parent's protocol, which keeps
// the parent-child relation visible to the firmware.
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008U
// Gives a driver managed use of the interface: a second driver asking for it is refused, and
// DisconnectController can stop the holder.
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010U
// Can be combined with BY_DRIVER as 0x30, in which case the firmware first tries to disconnect
// drivers that hold the protocol.
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020U

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  // Repeated opens with the same agent, controller and attributes raise this count instead of
  // adding another entry.
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
EFI_STATIC_ASSERT(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, AgentHandle) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, ControllerHandle) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 20);

// ---------------------------------------------------------------------------
// Variable attributes and the global variable vendor GUID.
// ---------------------------------------------------------------------------
#define EFI_VARIABLE_NON_VOLATILE 0x00000001U
// Must accompany RUNTIME_ACCESS, which is not valid alone. A persistent variable visible in both
// phases uses 1 | 2 | 4 = 7.
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002U
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004U
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008U
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x00000010U
// Writes with this attribute must begin with a time-stamped authentication descriptor, followed by
// the actual variable contents.
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020U
// Modifies a single SetVariable call, adding the data to the existing value. It is not stored as a
// property of the variable, so GetVariable does not report it.
#define EFI_VARIABLE_APPEND_WRITE 0x00000040U
#define EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS 0x00000080U

#define EFI_GLOBAL_VARIABLE { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } }
// A second name for the same initialiser, so that it also follows the _GUID naming of the other
// macros.
#define EFI_GLOBAL_VARIABLE_GUID EFI_GLOBAL_VARIABLE

// ---------------------------------------------------------------------------
// Runtime-service data types.
// ---------------------------------------------------------------------------
typedef struct {
  // Expressed in counts per second, so 1 describes a clock that advances once a second.
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;
// The final BOOLEAN ends at 9 and is padded to 12 by the alignment of the UINT32 fields.
EFI_STATIC_ASSERT(sizeof(EFI_TIME_CAPABILITIES) == 12);

typedef enum {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  // For this type ResetData has to carry a null-terminated string followed by a GUID that names
  // the platform's reset kind.
  EfiResetPlatformSpecific = 3
} EFI_RESET_TYPE;
// The type is passed by value across the firmware boundary, so both sides must agree that it takes
// 32 bits.
EFI_STATIC_ASSERT(sizeof(EFI_RESET_TYPE) == 4);

typedef struct {
  EFI_GUID CapsuleGuid;
  // May exceed the 28 bytes of this structure when a capsule type adds its own header fields, so
  // find the payload with HeaderSize and not with sizeof.
  UINT32 HeaderSize;
  UINT32 Flags;
  // Covers header and payload together: a 4096-byte capsule with a 28-byte header carries 4068
  // bytes of payload.
  UINT32 CapsuleImageSize;
} EFI_CAPSULE_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_CAPSULE_HEADER) == 28);

#define CAPSULE_FLAGS_PERSIST_ACROSS_RESET 0x00010000U
// Valid only together with PERSIST_ACROSS_RESET; the same holds for INITIATE_RESET, giving for
// instance 0x10000 | 0x40000 = 0x50000.
#define CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE 0x00020000U
#define CAPSULE_FLAGS_INITIATE_RESET 0x00040000U

// Passed as DebugDisposition to ConvertPointer to permit a NULL pointer, which is otherwise
// rejected.
#define EFI_OPTIONAL_PTR 0x00000001U

// ---------------------------------------------------------------------------
// Simple text input protocol.
// ---------------------------------------------------------------------------
#define EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID { 0x387477C1, 0x69C7, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

typedef struct {
  // Set for keys without a character, such as arrows and function keys, in which case UnicodeChar
  // is 0. For character keys it is 0, so check both fields.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;
EFI_STATIC_ASSERT(sizeof(EFI_INPUT_KEY) == 4);

typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET)(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
// Does not wait: with no key pending it returns EFI_NOT_READY. To block, wait on WaitForKey first
// and then read the key.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, OUT EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  // An event to pass to WaitForEvent or CheckEvent; it belongs to the protocol, so a consumer must
  // not close it.
  EFI_EVENT WaitForKey;
};
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);

// ---------------------------------------------------------------------------
// Simple text output protocol.
// ---------------------------------------------------------------------------
#define EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID { 0x387477C2, 0x69C7, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

typedef struct {
  // A count, not the highest mode number: with MaxMode 3, the modes to query are 0, 1 and 2.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
} SIMPLE_TEXT_OUTPUT_MODE;
// Five INT32 fields fill 20 bytes, and the single BOOLEAN is padded with three more to reach 24.
EFI_STATIC_ASSERT(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(SIMPLE_TEXT_OUTPUT_MODE) == 4);
EFI_STATIC_ASSERT(offsetof(SIMPLE_TEXT_OUTPUT_MODE, MaxMode) == 0);
EFI_STATIC_ASSERT(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Mode) == 4);
EFI_STATIC_ASSERT(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Attribute) == 8);
EFI_STATIC_ASSERT(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn) == 12);
EFI_STATIC_ASSERT(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow) == 16);
EFI_STATIC_ASSERT(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
// String must end with a null CHAR16, as no length is passed. A line break needs both carriage
// return and line feed, since line feed alone keeps the column.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CHAR16 *String);
// Checks whether the device can draw every character, without printing anything.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_TEST_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CHAR16 *String);
// Columns and Rows describe the given mode, which need not be the active one. A number below
// MaxMode can still be unsupported, so check the status before using the outputs.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_QUERY_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber,
                                                OUT UINTN *Columns, OUT UINTN *Rows);
// A successful change also clears the screen and returns the cursor to column 0, row 0.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Attribute);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_CLEAR_SCREEN)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
// Positions count from 0 and the column comes before the row, so an 80 by 25 screen ends at (79,
// 24).
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Column,
                                                         IN UINTN Row);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_ENABLE_CURSOR)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN Visible);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // Points to state that the driver keeps up to date as text is written. Consumers only read it
  // and change it through the functions above.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Reset) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72);

// Text attributes for SetAttribute.
#define EFI_BLACK 0x00
#define EFI_BLUE 0x01
#define EFI_GREEN 0x02
#define EFI_CYAN 0x03
#define EFI_RED 0x04
#define EFI_MAGENTA 0x05
#define EFI_BROWN 0x06
#define EFI_LIGHTGRAY 0x07
// The intensity bit turns a base colour into its light form: EFI_BLUE | EFI_BRIGHT is 0x09,
// EFI_LIGHTBLUE. Applied to black it gives 0x08, hence the equal value of EFI_DARKGRAY.
#define EFI_BRIGHT 0x08
#define EFI_DARKGRAY 0x08
#define EFI_LIGHTBLUE 0x09
#define EFI_LIGHTGREEN 0x0A
#define EFI_LIGHTCYAN 0x0B
#define EFI_LIGHTRED 0x0C
#define EFI_LIGHTMAGENTA 0x0D
// Bright brown: 0x06 | 0x08 = 0x0E.
#define EFI_YELLOW 0x0E
#define EFI_WHITE 0x0F
// The foreground takes bits 0 to 3 and the background starts at bit 4, so yellow on blue is 0x0E |
// (0x01 << 4) = 0x1E. Keep the background between 0x00 and 0x07, because a bright one would reach
// bit 7, which SetAttribute does not accept.
#define EFI_TEXT_ATTR(Foreground, Background) ((Foreground) | ((Background) << 4))

// ---------------------------------------------------------------------------
// Boot services function types, in table order.
// ---------------------------------------------------------------------------
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
// Takes the level that the matching RaiseTPL returned. Nested pairs must unwind in reverse order,
// and every exit path needs its restore, or events at or below the raised level stay blocked.
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
// What *Memory means on input depends on Type: ignored for any pages, an upper limit for a maximum
// address, or the exact address wanted. Sizes round up to pages, so 5000 bytes need 2.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
                                               IN OUT EFI_PHYSICAL_ADDRESS *Memory);
// Needs the page count again, since the address alone does not tell how much to release.
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
// With too small a buffer it returns EFI_BUFFER_TOO_SMALL and the needed size. Allocating that
// buffer can itself add descriptors, so reserve room for a few more and call again. MapKey
// identifies this state of the map for ExitBootServices.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                               OUT UINTN *MapKey, OUT UINTN *DescriptorSize,
                                               OUT UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
// Accepts only pointers from AllocatePool or from services that allocate pool for the caller; page
// allocations go back through FreePages.
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
// NotifyFunction runs at NotifyTpl, so data it shares with other code is protected by raising to
// that level. The context must stay valid until the event is closed.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                             IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                             IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
// TriggerTime counts units of 100 ns, so one second is 10,000,000. Setting a timer again replaces
// its earlier setting.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
// May be called only at the application priority level. Index receives the array position of the
// event that ended the wait, and that event is reset to unsignalled.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
// The polling counterpart of WaitForEvent, usable at higher priority levels. A signalled event is
// cleared by the successful check, so a second call can report EFI_NOT_READY.
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(IN EFI_EVENT Event);
// A NULL *Handle creates a new handle and returns it, so an uninitialised variable is not
// acceptable. The interface is not copied and has to outlive its installation.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                                           IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                             IN VOID *OldInterface, IN VOID *NewInterface);
// Fails while a user that cannot be disconnected still holds the interface; its memory must then
// stay allocated. Removing the last protocol from a handle also invalidates the handle.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                             IN VOID *Interface);
// Records no controller that uses the interface, so there is no matching close. OpenProtocol is
// the form that tracks its users.
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface);
// The event is signalled for each new installation of the protocol. Registration is then the
// search key with which LocateHandle or LocateProtocol finds the new instances.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(IN EFI_GUID *Protocol, IN EFI_EVENT Event,
                                                         OUT VOID **Registration);
// BufferSize is in bytes: three handles need 24. Too small a buffer gives EFI_BUFFER_TOO_SMALL and
// the required size.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL,
                                              IN VOID *SearchKey OPTIONAL, IN OUT UINTN *BufferSize,
                                              OUT EFI_HANDLE *Buffer);
// Finds the handle whose path matches the longest leading part and moves *DevicePath to the first
// unmatched node. Pass a copy of the pointer if the start is needed later.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(IN EFI_GUID *Protocol, IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   OUT EFI_HANDLE *Device);
// Adds or replaces the entry for Guid, while a NULL Table removes it. Only the pointer is
// recorded, so the table memory must remain allocated.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
// With a SourceBuffer the image is loaded from memory and SourceSize gives its length; otherwise
// DevicePath locates it. Loading does not run the image, which needs StartImage.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                           IN EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                           IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize,
                                           OUT EFI_HANDLE *ImageHandle);
// Returns when the image exits. Any ExitData comes from pool and is for the caller to free.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize,
                                            OUT CHAR16 **ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize,
                                     IN CHAR16 *ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
// MapKey must belong to the current memory map. If an allocation or event changed the map since,
// the call fails, and the caller has to fetch the map again and retry with the new key.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(OUT UINT64 *Count);
// Busy-waits for a time in microseconds, so 1000 is one millisecond.
typedef EFI_STATUS(EFIAPI *EFI_STALL)(IN UINTN Microseconds);
// Timeout is in seconds, unlike the units of Stall and SetTimer, and 0 disables the watchdog.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize,
                                                   IN CHAR16 *WatchdogData OPTIONAL);
// DriverImageHandle is the start of a list ended by a NULL handle, not a pointer to one handle.
// Omitting that terminator makes the firmware read past the list.
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                   IN EFI_HANDLE *DriverImageHandle OPTIONAL,
                                                   IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL,
                                                   IN BOOLEAN Recursive);
// Here DriverImageHandle is a single handle; NULL stops all drivers managing the controller.
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                      IN EFI_HANDLE DriverImageHandle OPTIONAL,
                                                      IN EFI_HANDLE ChildHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                              OUT VOID **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
                                              IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
// Handle, protocol, agent and controller must match the values given to OpenProtocol, or the open
// is not found and stays recorded.
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN EFI_HANDLE AgentHandle,
                                               IN EFI_HANDLE ControllerHandle);
// The entry array is allocated for the caller, who releases it with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                          OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          OUT UINTN *EntryCount);
// Only the outer array belongs to the caller and is freed; the GUIDs its elements point to do not.
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer,
                                                     OUT UINTN *ProtocolBufferCount);
// Unlike LocateHandle it allocates the buffer and returns a number of handles, not bytes. The
// caller frees the buffer.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
                                                     OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer);
// Returns the first match only, so use a handle search where several devices may offer the
// protocol.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL,
                                                OUT VOID **Interface);
// Variadic: (GUID pointer, interface pointer) pairs terminated by a NULL GUID pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN OUT EFI_HANDLE *Handle, ...);
// Takes the same pairs and NULL terminator as the installing call, but Handle by value. If one
// removal fails, those already done are reinstalled.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(IN VOID *Data, IN UINTN DataSize, OUT UINT32 *Crc32);
// Copes with overlapping buffers, so it can shift data within one array.
typedef VOID(EFIAPI *EFI_COPY_MEM)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
// The size comes before the value, the reverse of the standard memset order; swapped arguments
// still compile.
typedef VOID(EFIAPI *EFI_SET_MEM)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
// Extends CreateEvent with an EventGroup: signalling one member signals all events in that group.
// A NULL group gives an ordinary event.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                                IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                                IN CONST VOID *NotifyContext OPTIONAL,
                                                IN CONST EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);

// Image entry point.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// ---------------------------------------------------------------------------
// Boot services table.
// ---------------------------------------------------------------------------
struct EFI_BOOT_SERVICES {
  // The table is found through BootServices in the system table and is usable only until
  // ExitBootServices succeeds.
  EFI_TABLE_HEADER Hdr;

  // Task priority services.
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  // Memory services.
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;

  // Event and timer services.
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;

  // Protocol handler services.
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Has no function, but the slot must remain: it keeps RegisterProtocolNotify at 168 and
  // everything after it in place.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  // Image services.
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  // Miscellaneous services.
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  // Driver support services.
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  // Open and close protocol services.
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  // Library services.
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  // 32-bit CRC services.
  EFI_CALCULATE_CRC32 CalculateCrc32;

  // Miscellaneous services.
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  // Came with a later revision than the entries before it, so check Hdr.Revision on old firmware
  // before calling it.
  EFI_CREATE_EVENT_EX CreateEventEx;
};
// The 24-byte header and 44 pointers of 8 bytes give 24 + 352 = 376. The offset checks below also
// catch two swapped entries, which the size alone would not reveal.
EFI_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 376);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_BOOT_SERVICES) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Hdr) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, FreePages) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, FreePool) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, SetTimer) == 88);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 96);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 120);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 144);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Reserved) == 160);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 184);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, StartImage) == 208);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Exit) == 216);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 224);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount) == 240);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Stall) == 248);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, ConnectController) == 264);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 272);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 296);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 336);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, SetMem) == 360);
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);

// ---------------------------------------------------------------------------
// Runtime services function types, in table order.
// ---------------------------------------------------------------------------
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(OUT EFI_TIME *Time, OUT EFI_TIME_CAPABILITIES *Capabilities OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(IN EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time);
// Time is needed only when Enable is TRUE; switching the alarm off ignores it.
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(IN BOOLEAN Enable, IN EFI_TIME *Time OPTIONAL);
// Can be called once, after boot services have ended. DescriptorSize must be the stride from
// GetMemoryMap, for the same reason as when walking that map.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(IN UINTN MemoryMapSize, IN UINTN DescriptorSize,
                                                        IN UINT32 DescriptorVersion,
                                                        IN EFI_MEMORY_DESCRIPTOR *VirtualMap);
// Rewrites the pointer stored at *Address in place. It is meant for runtime drivers reacting to
// the address change, before the new mapping is in force.
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(IN UINTN DebugDisposition, IN VOID **Address);
// DataSize is in bytes and is updated. Calling with size 0 returns EFI_BUFFER_TOO_SMALL and the
// needed size, after which the caller allocates and reads again.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid,
                                             OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
                                             OUT VOID *Data OPTIONAL);
// Start with an empty name and pass the previous name and GUID back unchanged each time. The size
// is in bytes and includes the terminator, so a four-letter name takes 10.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(IN OUT UINTN *VariableNameSize, IN OUT CHAR16 *VariableName,
                                                       IN OUT EFI_GUID *VendorGuid);
// A DataSize of 0 deletes the variable unless the append attribute is set. Changing an existing
// variable requires the attributes it was created with.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, IN UINT32 Attributes,
                                             IN UINTN DataSize, IN VOID *Data);
// Yields the upper 32 bits of the platform's 64-bit monotonic counter.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(OUT UINT32 *HighCount);
// Does not return, so anything that must survive has to be written before the call.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                       IN VOID *ResetData OPTIONAL);
// The list is given by physical address because a persistent capsule is processed after a reset,
// when virtual mappings are gone.
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount,
                                               IN EFI_PHYSICAL_ADDRESS ScatterGatherList OPTIONAL);
// Tests whether a set of capsules could be accepted, and which reset they would need, without
// submitting them.
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           IN UINTN CapsuleCount, OUT UINT64 *MaximumCapsuleSize,
                                                           OUT EFI_RESET_TYPE *ResetType);
// The figures apply to variables with the given attributes, since volatile and non-volatile
// storage are separate.
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(IN UINT32 Attributes, OUT UINT64 *MaximumVariableStorageSize,
                                                    OUT UINT64 *RemainingVariableStorageSize,
                                                    OUT UINT64 *MaximumVariableSize);

// ---------------------------------------------------------------------------
// Runtime services table.
// ---------------------------------------------------------------------------
struct EFI_RUNTIME_SERVICES {
  // Unlike the boot services, this table stays usable after ExitBootServices.
  EFI_TABLE_HEADER Hdr;

  // Time services.
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  // Virtual memory services.
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;

  // Variable services.
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;

  // Miscellaneous services.
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;

  // Capsule services.
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  // Miscellaneous services.
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
// The header and 14 pointers give 24 + 112 = 136.
EFI_STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 136);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_RUNTIME_SERVICES) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, Hdr) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, SetTime) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, GetWakeupTime) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 80);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount) == 96);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 112);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities) == 120);
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128);

// ---------------------------------------------------------------------------
// System table.
// ---------------------------------------------------------------------------
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Vendor-defined and unrelated to Hdr.Revision, which gives the specification level. Four
  // padding bytes follow it, so ConsoleInHandle starts at 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  // Console pointers serve only during boot services, and ExitBootServices clears them.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Becomes NULL once ExitBootServices succeeds, so code that runs later must not go through it.
  EFI_BOOT_SERVICES *BootServices;
  // The number of elements in the ConfigurationTable array, not its size in bytes. Read both again
  // after a table is installed, as the array may have moved.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
EFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 120);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_SYSTEM_TABLE) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, Hdr) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, StdErr) == 80);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);

// ---------------------------------------------------------------------------
// GUID variables.
// ---------------------------------------------------------------------------
#ifdef __cplusplus
inline EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// These objects exist for C++ only; C sources use the macros as initialisers. They are writable
// because the service prototypes take a plain EFI_GUID *, but their values must stay constant.
inline EFI_GUID gEfiGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
inline EFI_GUID gEfiSimpleTextInProtocolGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
inline EFI_GUID gEfiSimpleTextOutProtocolGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
#endif
