// Every structure, enumerator and status code the driver and the host share,
// pinned to the x86-64 layout of the UEFI specification, and every GUID.
#include <cstddef>
#include <efi/efi.h>
// Checks the shared UEFI definitions in two stages. The static assertions stop the build when a
// size, alignment, field offset, enumerator or status value differs from the number given, so no
// test program is built with a wrong layout. GUID values are compared at run time instead, by
// formatting them as text. For a structure the assertions work together: the offsets catch a field
// that moved, and the size catches a change in the last field or in the tail padding. The numbers
// assume 8-byte pointers.
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID size");
// Alignment is 4, not 8, because the widest member is the 32-bit Data1. A GUID can therefore
// follow a 4-byte field without padding.
static_assert(alignof(EFI_GUID) == 4, "EFI_GUID align");
static_assert(offsetof(EFI_GUID, Data1) == 0, "EFI_GUID.Data1");
static_assert(offsetof(EFI_GUID, Data2) == 4, "EFI_GUID.Data2");
static_assert(offsetof(EFI_GUID, Data3) == 6, "EFI_GUID.Data3");
// 4 + 2 + 2 puts the eight bytes of Data4 at 8, and 8 + 8 gives the size of 16. With no padding
// byte in between, two GUIDs can be compared as 16 raw bytes.
static_assert(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID.Data4");
// The system table and both services tables begin with this header, so its 24 bytes fix where
// their own fields start. If it grew to 32, all later offsets in those three tables would move by
// 8.
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER size");
static_assert(alignof(EFI_TABLE_HEADER) == 8, "EFI_TABLE_HEADER align");
static_assert(offsetof(EFI_TABLE_HEADER, Signature) == 0, "EFI_TABLE_HEADER.Signature");
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8, "EFI_TABLE_HEADER.Revision");
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12, "EFI_TABLE_HEADER.HeaderSize");
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 16, "EFI_TABLE_HEADER.CRC32");
// One 8-byte signature and four 4-byte fields make 8 + 16 = 24. The header ends on an 8-byte
// boundary, so the pointer that follows it needs no padding.
static_assert(offsetof(EFI_TABLE_HEADER, Reserved) == 20, "EFI_TABLE_HEADER.Reserved");
// 120 is the 24-byte header plus twelve slots of 8 bytes. FirmwareRevision fills only half of its
// slot; the others are full.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");
static_assert(alignof(EFI_SYSTEM_TABLE) == 8, "EFI_SYSTEM_TABLE align");
static_assert(offsetof(EFI_SYSTEM_TABLE, Hdr) == 0, "EFI_SYSTEM_TABLE.Hdr");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24, "EFI_SYSTEM_TABLE.FirmwareVendor");
// FirmwareRevision takes bytes 32 to 35, and the handle after it needs an 8-byte boundary, so 36
// to 39 are padding. With packing turned on, ConsoleInHandle would land at 36 and the next
// assertion would fail.
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32,
              "EFI_SYSTEM_TABLE.FirmwareRevision");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40,
              "EFI_SYSTEM_TABLE.ConsoleInHandle");
// Handle and interface alternate for the three consoles: 40 and 48, 56 and 64, 72 and 80. Swapping
// the two of a pair would keep the size at 120, so only the offsets can notice it.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48, "EFI_SYSTEM_TABLE.ConIn");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56,
              "EFI_SYSTEM_TABLE.ConsoleOutHandle");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "EFI_SYSTEM_TABLE.ConOut");
static_assert(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 72,
              "EFI_SYSTEM_TABLE.StandardErrorHandle");
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 80, "EFI_SYSTEM_TABLE.StdErr");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88,
              "EFI_SYSTEM_TABLE.RuntimeServices");
// BootServices comes after RuntimeServices. With the two swapped, code that takes its boot
// services pointer from here would get the runtime table and call, say, a clock function where it
// meant RaiseTPL, as both tables begin their functions at 24.
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "EFI_SYSTEM_TABLE.BootServices");
// The count is a full 8-byte integer, so the pointer to the entries it counts follows directly at
// 112 and ends the table at 120.
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104,
              "EFI_SYSTEM_TABLE.NumberOfTableEntries");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
              "EFI_SYSTEM_TABLE.ConfigurationTable");
// 376 is the 24-byte header plus 44 function pointers. The compiler turns a call into a load from
// a fixed offset, so an entry missing from the declaration still compiles but calls a neighbour.
// That is why the assertions cover all slots and not just those the driver uses.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES size");
static_assert(alignof(EFI_BOOT_SERVICES) == 8, "EFI_BOOT_SERVICES align");
static_assert(offsetof(EFI_BOOT_SERVICES, Hdr) == 0, "EFI_BOOT_SERVICES.Hdr");
// From here the offset of slot n, counted from 0, is 24 + 8 * n. RaiseTPL is slot 0 at 24, and
// OpenProtocol is slot 32 at 24 + 256 = 280.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24, "EFI_BOOT_SERVICES.RaiseTPL");
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32, "EFI_BOOT_SERVICES.RestoreTPL");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40, "EFI_BOOT_SERVICES.AllocatePages");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 48, "EFI_BOOT_SERVICES.FreePages");
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 56, "EFI_BOOT_SERVICES.GetMemoryMap");
// AllocatePool and FreePool are neighbours. If one earlier entry were left out of the declaration,
// FreePool would compile to offset 64 and call the firmware's AllocatePool with the wrong
// arguments.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64, "EFI_BOOT_SERVICES.AllocatePool");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72, "EFI_BOOT_SERVICES.FreePool");
// Six event functions fill 80 to 127. CreateEventEx is not among them: it sits in the last slot at
// 368, so it must not be inserted here next to CreateEvent.
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80, "EFI_BOOT_SERVICES.CreateEvent");
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 88, "EFI_BOOT_SERVICES.SetTimer");
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 96, "EFI_BOOT_SERVICES.WaitForEvent");
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104, "EFI_BOOT_SERVICES.SignalEvent");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112, "EFI_BOOT_SERVICES.CloseEvent");
static_assert(offsetof(EFI_BOOT_SERVICES, CheckEvent) == 120, "EFI_BOOT_SERVICES.CheckEvent");
// The single-protocol install, reinstall and uninstall take 128 to 151. The variants that take
// several protocols at once are much further on, at 328 and 336.
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128,
              "EFI_BOOT_SERVICES.InstallProtocolInterface");
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136,
              "EFI_BOOT_SERVICES.ReinstallProtocolInterface");
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 144,
              "EFI_BOOT_SERVICES.UninstallProtocolInterface");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152,
              "EFI_BOOT_SERVICES.HandleProtocol");
// This slot has nothing to call but must be declared all the same. Without it
// RegisterProtocolNotify and everything after would sit 8 bytes too low.
static_assert(offsetof(EFI_BOOT_SERVICES, Reserved) == 160, "EFI_BOOT_SERVICES.Reserved");
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168,
              "EFI_BOOT_SERVICES.RegisterProtocolNotify");
// LocateHandle and LocateHandleBuffer are separate entries, at 176 and 312. The names are close,
// but the slots are 136 bytes apart, so a mix-up in the declaration shows in both assertions.
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176, "EFI_BOOT_SERVICES.LocateHandle");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 184,
              "EFI_BOOT_SERVICES.LocateDevicePath");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192,
              "EFI_BOOT_SERVICES.InstallConfigurationTable");
// Image calls run from 200 to 239: load, start, exit, unload, and the exit from boot services.
// UnloadImage at 224 is slot 25, as 24 + 25 * 8 = 224.
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "EFI_BOOT_SERVICES.LoadImage");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 208, "EFI_BOOT_SERVICES.StartImage");
static_assert(offsetof(EFI_BOOT_SERVICES, Exit) == 216, "EFI_BOOT_SERVICES.Exit");
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 224, "EFI_BOOT_SERVICES.UnloadImage");
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232,
              "EFI_BOOT_SERVICES.ExitBootServices");
static_assert(offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount) == 240,
              "EFI_BOOT_SERVICES.GetNextMonotonicCount");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248, "EFI_BOOT_SERVICES.Stall");
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256,
              "EFI_BOOT_SERVICES.SetWatchdogTimer");
// Connect and disconnect are slots 30 and 31. They have different parameter lists, so a shift by
// one slot would hand the callee arguments it reads as something else.
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 264,
              "EFI_BOOT_SERVICES.ConnectController");
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 272,
              "EFI_BOOT_SERVICES.DisconnectController");
// OpenProtocol takes six arguments and CloseProtocol four. Were this slot off by one, a close
// would reach the open function, which would read two arguments that were never passed.
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280, "EFI_BOOT_SERVICES.OpenProtocol");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288, "EFI_BOOT_SERVICES.CloseProtocol");
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation) == 296,
              "EFI_BOOT_SERVICES.OpenProtocolInformation");
static_assert(offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304,
              "EFI_BOOT_SERVICES.ProtocolsPerHandle");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312,
              "EFI_BOOT_SERVICES.LocateHandleBuffer");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320,
              "EFI_BOOT_SERVICES.LocateProtocol");
// The two multi-protocol calls take a variable argument list ended by a null, so the compiler
// cannot check what is passed. A wrong slot here would give no warning at all.
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328,
              "EFI_BOOT_SERVICES.InstallMultipleProtocolInterfaces");
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 336,
              "EFI_BOOT_SERVICES.UninstallMultipleProtocolInterfaces");
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344,
              "EFI_BOOT_SERVICES.CalculateCrc32");
// CopyMem takes 352 and SetMem 360. Both can be called with three arguments, so a swapped pair
// would be hard to spot from the call alone.
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352, "EFI_BOOT_SERVICES.CopyMem");
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == 360, "EFI_BOOT_SERVICES.SetMem");
// This is slot 43, the last one: 368 + 8 = 376 is the table size asserted above, so no entry is
// declared beyond it.
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368, "EFI_BOOT_SERVICES.CreateEventEx");
// 136 is the 24-byte header plus 14 function pointers, laid out by the same rule as the boot
// services: slot n sits at 24 + 8 * n.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "EFI_RUNTIME_SERVICES size");
static_assert(alignof(EFI_RUNTIME_SERVICES) == 8, "EFI_RUNTIME_SERVICES align");
static_assert(offsetof(EFI_RUNTIME_SERVICES, Hdr) == 0, "EFI_RUNTIME_SERVICES.Hdr");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24, "EFI_RUNTIME_SERVICES.GetTime");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetTime) == 32, "EFI_RUNTIME_SERVICES.SetTime");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetWakeupTime) == 40,
              "EFI_RUNTIME_SERVICES.GetWakeupTime");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime) == 48,
              "EFI_RUNTIME_SERVICES.SetWakeupTime");
// The two address-map functions separate the clock calls from the variable calls. They have to
// stay declared even where nothing uses them, or GetVariable would slide from 72 down to 56.
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 56,
              "EFI_RUNTIME_SERVICES.SetVirtualAddressMap");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 64,
              "EFI_RUNTIME_SERVICES.ConvertPointer");
// GetNextVariableName lies between the read and the write, so SetVariable is two slots after
// GetVariable: 72, 80, 88. Placing the get and set pair side by side would be wrong here.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72,
              "EFI_RUNTIME_SERVICES.GetVariable");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 80,
              "EFI_RUNTIME_SERVICES.GetNextVariableName");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88,
              "EFI_RUNTIME_SERVICES.SetVariable");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount) == 96,
              "EFI_RUNTIME_SERVICES.GetNextHighMonotonicCount");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104,
              "EFI_RUNTIME_SERVICES.ResetSystem");
static_assert(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule) == 112,
              "EFI_RUNTIME_SERVICES.UpdateCapsule");
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities) == 120,
              "EFI_RUNTIME_SERVICES.QueryCapsuleCapabilities");
// QueryVariableInfo is the last slot and stands apart from the other variable functions; 128 + 8
// gives the table size of 136.
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128,
              "EFI_RUNTIME_SERVICES.QueryVariableInfo");
// Two handles and two 32-bit fields make 16 + 8 = 24 with no padding. OpenProtocolInformation
// hands these out as an array, so a wrong size would leave entry 0 readable and spoil entry 1,
// which must start at 24.
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24,
              "EFI_OPEN_PROTOCOL_INFORMATION_ENTRY size");
static_assert(alignof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 8,
              "EFI_OPEN_PROTOCOL_INFORMATION_ENTRY align");
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, AgentHandle) == 0,
              "EFI_OPEN_PROTOCOL_INFORMATION_ENTRY.AgentHandle");
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, ControllerHandle) == 8,
              "EFI_OPEN_PROTOCOL_INFORMATION_ENTRY.ControllerHandle");
// Attributes is a 32-bit field, so OpenCount can share its 8-byte slot. Declared as a native-width
// integer it would push OpenCount to 24 and the size to 32.
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes) == 16,
              "EFI_OPEN_PROTOCOL_INFORMATION_ENTRY.Attributes");
static_assert(offsetof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 20,
              "EFI_OPEN_PROTOCOL_INFORMATION_ENTRY.OpenCount");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "EFI_LOADED_IMAGE_PROTOCOL size");
static_assert(alignof(EFI_LOADED_IMAGE_PROTOCOL) == 8, "EFI_LOADED_IMAGE_PROTOCOL align");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Revision) == 0,
              "EFI_LOADED_IMAGE_PROTOCOL.Revision");
// Revision uses 4 bytes, and ParentHandle needs an 8-byte boundary, so bytes 4 to 7 are padding.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8,
              "EFI_LOADED_IMAGE_PROTOCOL.ParentHandle");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16,
              "EFI_LOADED_IMAGE_PROTOCOL.SystemTable");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24,
              "EFI_LOADED_IMAGE_PROTOCOL.DeviceHandle");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32,
              "EFI_LOADED_IMAGE_PROTOCOL.FilePath");
// The reserved pointer keeps its 8 bytes between FilePath and LoadOptionsSize. Dropping it would
// move the load options and the image fields down by 8.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 40,
              "EFI_LOADED_IMAGE_PROTOCOL.Reserved");
// Another 4-byte field before a pointer: the size ends at 52 and LoadOptions starts at 56.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48,
              "EFI_LOADED_IMAGE_PROTOCOL.LoadOptionsSize");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56,
              "EFI_LOADED_IMAGE_PROTOCOL.LoadOptions");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64,
              "EFI_LOADED_IMAGE_PROTOCOL.ImageBase");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72,
              "EFI_LOADED_IMAGE_PROTOCOL.ImageSize");
// The code and data types are 4-byte enumerators and share one 8-byte slot, 80 and 84, so Unload
// follows at 88 without padding.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80,
              "EFI_LOADED_IMAGE_PROTOCOL.ImageCodeType");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84,
              "EFI_LOADED_IMAGE_PROTOCOL.ImageDataType");
// By UEFI convention a driver stores its own unload function here. At a wrong offset the write
// would land in another field and UnloadImage would find no handler.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88,
              "EFI_LOADED_IMAGE_PROTOCOL.Unload");
// 48 is made of three function pointers (24), a 4-byte version with 4 bytes of padding (8), and
// two handles (16).
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48, "EFI_DRIVER_BINDING_PROTOCOL size");
static_assert(alignof(EFI_DRIVER_BINDING_PROTOCOL) == 8, "EFI_DRIVER_BINDING_PROTOCOL align");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Supported) == 0,
              "EFI_DRIVER_BINDING_PROTOCOL.Supported");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Start) == 8,
              "EFI_DRIVER_BINDING_PROTOCOL.Start");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Stop) == 16,
              "EFI_DRIVER_BINDING_PROTOCOL.Stop");
// Version ends at 28, but the handle after it starts at 32. The lifecycle test reads Version and
// both handles through this structure, so it relies on that gap.
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24,
              "EFI_DRIVER_BINDING_PROTOCOL.Version");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32,
              "EFI_DRIVER_BINDING_PROTOCOL.ImageHandle");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40,
              "EFI_DRIVER_BINDING_PROTOCOL.DriverBindingHandle");
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24, "EFI_COMPONENT_NAME2_PROTOCOL size");
static_assert(alignof(EFI_COMPONENT_NAME2_PROTOCOL) == 8, "EFI_COMPONENT_NAME2_PROTOCOL align");
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetDriverName) == 0,
              "EFI_COMPONENT_NAME2_PROTOCOL.GetDriverName");
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName) == 8,
              "EFI_COMPONENT_NAME2_PROTOCOL.GetControllerName");
// The third slot is a string pointer and not a function. It has the same width as the two before
// it, so only its offset tells that it comes last.
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 16,
              "EFI_COMPONENT_NAME2_PROTOCOL.SupportedLanguages");
// Size and offsets equal those of EFI_COMPONENT_NAME2_PROTOCOL, so memory alone cannot tell the
// two apart. The GUID under which the interface is installed decides which language codes it
// takes.
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24, "EFI_COMPONENT_NAME_PROTOCOL size");
static_assert(alignof(EFI_COMPONENT_NAME_PROTOCOL) == 8, "EFI_COMPONENT_NAME_PROTOCOL align");
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetDriverName) == 0,
              "EFI_COMPONENT_NAME_PROTOCOL.GetDriverName");
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) == 8,
              "EFI_COMPONENT_NAME_PROTOCOL.GetControllerName");
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16,
              "EFI_COMPONENT_NAME_PROTOCOL.SupportedLanguages");
// HTTP, TCP, DNS and TLS services all use this one structure of two pointers. Which kind of child
// CreateChild makes depends on the service binding GUID it was found under, so those GUIDs are
// checked one by one further down.
static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16, "EFI_SERVICE_BINDING_PROTOCOL size");
static_assert(alignof(EFI_SERVICE_BINDING_PROTOCOL) == 8, "EFI_SERVICE_BINDING_PROTOCOL align");
static_assert(offsetof(EFI_SERVICE_BINDING_PROTOCOL, CreateChild) == 0,
              "EFI_SERVICE_BINDING_PROTOCOL.CreateChild");
static_assert(offsetof(EFI_SERVICE_BINDING_PROTOCOL, DestroyChild) == 8,
              "EFI_SERVICE_BINDING_PROTOCOL.DestroyChild");
// Nine functions and one data pointer make ten slots of 8 bytes.
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL size");
static_assert(alignof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 8,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL align");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Reset) == 0,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.Reset");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.OutputString");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString) == 16,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.TestString");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 24,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.QueryMode");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 32,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.SetMode");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.SetAttribute");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 48,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.ClearScreen");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 56,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.SetCursorPosition");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == 64,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.EnableCursor");
// Mode is a pointer to a separate structure. Embedding that structure would take 24 bytes instead
// of 8 and raise the size from 80 to 96.
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72,
              "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.Mode");
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24, "SIMPLE_TEXT_OUTPUT_MODE size");
// The members are 32-bit integers and one boolean, so an alignment of 4 is enough even on a 64-bit
// machine.
static_assert(alignof(SIMPLE_TEXT_OUTPUT_MODE) == 4, "SIMPLE_TEXT_OUTPUT_MODE align");
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, MaxMode) == 0, "SIMPLE_TEXT_OUTPUT_MODE.MaxMode");
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Mode) == 4, "SIMPLE_TEXT_OUTPUT_MODE.Mode");
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Attribute) == 8,
              "SIMPLE_TEXT_OUTPUT_MODE.Attribute");
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorColumn) == 12,
              "SIMPLE_TEXT_OUTPUT_MODE.CursorColumn");
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorRow) == 16,
              "SIMPLE_TEXT_OUTPUT_MODE.CursorRow");
// The one-byte flag ends at 21, and the size is rounded up to the next multiple of 4, which is 24.
// Without the size assertion a field added in the last three bytes would go unnoticed.
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20,
              "SIMPLE_TEXT_OUTPUT_MODE.CursorVisible");
// Six function pointers fill the 48 bytes. Callers outside the driver reach HTTP through this
// table, so the order of the slots is a contract with them.
static_assert(sizeof(EFI_HTTP_PROTOCOL) == 48, "EFI_HTTP_PROTOCOL size");
static_assert(alignof(EFI_HTTP_PROTOCOL) == 8, "EFI_HTTP_PROTOCOL align");
static_assert(offsetof(EFI_HTTP_PROTOCOL, GetModeData) == 0, "EFI_HTTP_PROTOCOL.GetModeData");
static_assert(offsetof(EFI_HTTP_PROTOCOL, Configure) == 8, "EFI_HTTP_PROTOCOL.Configure");
static_assert(offsetof(EFI_HTTP_PROTOCOL, Request) == 16, "EFI_HTTP_PROTOCOL.Request");
static_assert(offsetof(EFI_HTTP_PROTOCOL, Cancel) == 24, "EFI_HTTP_PROTOCOL.Cancel");
// Cancel sits between Request at 16 and Response at 32. Listing request and response side by side
// would swap the last of the pair with Cancel.
static_assert(offsetof(EFI_HTTP_PROTOCOL, Response) == 32, "EFI_HTTP_PROTOCOL.Response");
static_assert(offsetof(EFI_HTTP_PROTOCOL, Poll) == 40, "EFI_HTTP_PROTOCOL.Poll");
static_assert(sizeof(EFI_HTTP_CONFIG_DATA) == 24, "EFI_HTTP_CONFIG_DATA size");
static_assert(alignof(EFI_HTTP_CONFIG_DATA) == 8, "EFI_HTTP_CONFIG_DATA align");
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, HttpVersion) == 0, "EFI_HTTP_CONFIG_DATA.HttpVersion");
// The version before it is an enumeration, so this offset of 4 holds only while the compiler gives
// enumerations 32 bits. An option for short enumerations would break it.
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, TimeOutMillisec) == 4,
              "EFI_HTTP_CONFIG_DATA.TimeOutMillisec");
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, LocalAddressIsIPv6) == 8,
              "EFI_HTTP_CONFIG_DATA.LocalAddressIsIPv6");
// The boolean takes byte 8, and the pointer moves to 16, leaving bytes 9 to 15 as padding.
// LocalAddressIsIPv6 tells which access point structure is meant; the pointer is 8 bytes wide in
// both cases.
static_assert(offsetof(EFI_HTTP_CONFIG_DATA, AccessPoint) == 16,
              "EFI_HTTP_CONFIG_DATA.AccessPoint");
static_assert(sizeof(EFI_HTTPv4_ACCESS_POINT) == 12, "EFI_HTTPv4_ACCESS_POINT size");
// Addresses are byte arrays with alignment 1, so the 16-bit port sets the alignment to 2.
static_assert(alignof(EFI_HTTPv4_ACCESS_POINT) == 2, "EFI_HTTPv4_ACCESS_POINT align");
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, UseDefaultAddress) == 0,
              "EFI_HTTPv4_ACCESS_POINT.UseDefaultAddress");
// A one-byte flag comes first, which puts the address at the odd offset 1. It has to be copied
// byte by byte or with a memory copy, since a 32-bit load from here would be unaligned.
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, LocalAddress) == 1,
              "EFI_HTTPv4_ACCESS_POINT.LocalAddress");
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, LocalSubnet) == 5,
              "EFI_HTTPv4_ACCESS_POINT.LocalSubnet");
// Flag, address and subnet end at 1 + 4 + 4 = 9. The port needs an even offset, so byte 9 is
// padding, the port is at 10 and the size is 12.
static_assert(offsetof(EFI_HTTPv4_ACCESS_POINT, LocalPort) == 10,
              "EFI_HTTPv4_ACCESS_POINT.LocalPort");
// There is no default-address flag and no subnet in the IPv6 form, so 16 address bytes and a
// 2-byte port give 18. Code cannot treat one access point as the other: the port is at 10 there
// and at 16 here.
static_assert(sizeof(EFI_HTTPv6_ACCESS_POINT) == 18, "EFI_HTTPv6_ACCESS_POINT size");
static_assert(alignof(EFI_HTTPv6_ACCESS_POINT) == 2, "EFI_HTTPv6_ACCESS_POINT align");
static_assert(offsetof(EFI_HTTPv6_ACCESS_POINT, LocalAddress) == 0,
              "EFI_HTTPv6_ACCESS_POINT.LocalAddress");
static_assert(offsetof(EFI_HTTPv6_ACCESS_POINT, LocalPort) == 16,
              "EFI_HTTPv6_ACCESS_POINT.LocalPort");
static_assert(sizeof(EFI_HTTP_REQUEST_DATA) == 16, "EFI_HTTP_REQUEST_DATA size");
static_assert(alignof(EFI_HTTP_REQUEST_DATA) == 8, "EFI_HTTP_REQUEST_DATA align");
static_assert(offsetof(EFI_HTTP_REQUEST_DATA, Method) == 0, "EFI_HTTP_REQUEST_DATA.Method");
// The method is a 4-byte enumeration, so 4 bytes of padding come before the pointer.
static_assert(offsetof(EFI_HTTP_REQUEST_DATA, Url) == 8, "EFI_HTTP_REQUEST_DATA.Url");
// A status enumeration is the only member, so size and alignment are both 4. It holds the
// enumerator and not the number sent on the wire, as the values further down show.
static_assert(sizeof(EFI_HTTP_RESPONSE_DATA) == 4, "EFI_HTTP_RESPONSE_DATA size");
static_assert(alignof(EFI_HTTP_RESPONSE_DATA) == 4, "EFI_HTTP_RESPONSE_DATA align");
static_assert(offsetof(EFI_HTTP_RESPONSE_DATA, StatusCode) == 0,
              "EFI_HTTP_RESPONSE_DATA.StatusCode");
// Headers are passed as an array, and two pointers give a stride of 16: the header with index 3
// starts at 48.
static_assert(sizeof(EFI_HTTP_HEADER) == 16, "EFI_HTTP_HEADER size");
static_assert(alignof(EFI_HTTP_HEADER) == 8, "EFI_HTTP_HEADER align");
static_assert(offsetof(EFI_HTTP_HEADER, FieldName) == 0, "EFI_HTTP_HEADER.FieldName");
static_assert(offsetof(EFI_HTTP_HEADER, FieldValue) == 8, "EFI_HTTP_HEADER.FieldValue");
static_assert(sizeof(EFI_HTTP_MESSAGE) == 40, "EFI_HTTP_MESSAGE size");
static_assert(alignof(EFI_HTTP_MESSAGE) == 8, "EFI_HTTP_MESSAGE align");
// Data is a single pointer, to request data or response data depending on the direction. Both
// share the 8 bytes, so HeaderCount stays at 8 in either case.
static_assert(offsetof(EFI_HTTP_MESSAGE, Data) == 0, "EFI_HTTP_MESSAGE.Data");
static_assert(offsetof(EFI_HTTP_MESSAGE, HeaderCount) == 8, "EFI_HTTP_MESSAGE.HeaderCount");
static_assert(offsetof(EFI_HTTP_MESSAGE, Headers) == 16, "EFI_HTTP_MESSAGE.Headers");
// Each count stands before the pointer it belongs to: HeaderCount at 8 with Headers at 16,
// BodyLength at 24 with Body at 32. All four are 8 bytes wide, so swapped fields would keep the
// size at 40.
static_assert(offsetof(EFI_HTTP_MESSAGE, BodyLength) == 24, "EFI_HTTP_MESSAGE.BodyLength");
static_assert(offsetof(EFI_HTTP_MESSAGE, Body) == 32, "EFI_HTTP_MESSAGE.Body");
static_assert(sizeof(EFI_HTTP_TOKEN) == 24, "EFI_HTTP_TOKEN size");
static_assert(alignof(EFI_HTTP_TOKEN) == 8, "EFI_HTTP_TOKEN align");
static_assert(offsetof(EFI_HTTP_TOKEN, Event) == 0, "EFI_HTTP_TOKEN.Event");
// Status is a 64-bit value. As a 32-bit field it would still leave Message at 16 because of
// padding, but a stored error would lose its high bit; the width is pinned by the EFI_STATUS
// assertion below.
static_assert(offsetof(EFI_HTTP_TOKEN, Status) == 8, "EFI_HTTP_TOKEN.Status");
static_assert(offsetof(EFI_HTTP_TOKEN, Message) == 16, "EFI_HTTP_TOKEN.Message");
static_assert(sizeof(EFI_HTTP_UTILITIES_PROTOCOL) == 16, "EFI_HTTP_UTILITIES_PROTOCOL size");
static_assert(alignof(EFI_HTTP_UTILITIES_PROTOCOL) == 8, "EFI_HTTP_UTILITIES_PROTOCOL align");
static_assert(offsetof(EFI_HTTP_UTILITIES_PROTOCOL, Build) == 0,
              "EFI_HTTP_UTILITIES_PROTOCOL.Build");
static_assert(offsetof(EFI_HTTP_UTILITIES_PROTOCOL, Parse) == 8,
              "EFI_HTTP_UTILITIES_PROTOCOL.Parse");
// Ten function pointers, from GetModeData at 0 to Poll at 72.
static_assert(sizeof(EFI_TCP4_PROTOCOL) == 80, "EFI_TCP4_PROTOCOL size");
static_assert(alignof(EFI_TCP4_PROTOCOL) == 8, "EFI_TCP4_PROTOCOL align");
static_assert(offsetof(EFI_TCP4_PROTOCOL, GetModeData) == 0, "EFI_TCP4_PROTOCOL.GetModeData");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Configure) == 8, "EFI_TCP4_PROTOCOL.Configure");
// Routes has no counterpart in the IPv6 table. It is what pushes Connect and the later functions 8
// bytes higher here.
static_assert(offsetof(EFI_TCP4_PROTOCOL, Routes) == 16, "EFI_TCP4_PROTOCOL.Routes");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Connect) == 24, "EFI_TCP4_PROTOCOL.Connect");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Accept) == 32, "EFI_TCP4_PROTOCOL.Accept");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Transmit) == 40, "EFI_TCP4_PROTOCOL.Transmit");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Receive) == 48, "EFI_TCP4_PROTOCOL.Receive");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Close) == 56, "EFI_TCP4_PROTOCOL.Close");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Cancel) == 64, "EFI_TCP4_PROTOCOL.Cancel");
static_assert(offsetof(EFI_TCP4_PROTOCOL, Poll) == 72, "EFI_TCP4_PROTOCOL.Poll");
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20, "EFI_TCP4_ACCESS_POINT size");
static_assert(alignof(EFI_TCP4_ACCESS_POINT) == 2, "EFI_TCP4_ACCESS_POINT align");
// This access point has the same beginning as the HTTP one for IPv4: flag at 0, address at 1, mask
// at 5, port at 10, with byte 9 as padding.
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, UseDefaultAddress) == 0,
              "EFI_TCP4_ACCESS_POINT.UseDefaultAddress");
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, StationAddress) == 1,
              "EFI_TCP4_ACCESS_POINT.StationAddress");
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, SubnetMask) == 5, "EFI_TCP4_ACCESS_POINT.SubnetMask");
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10,
              "EFI_TCP4_ACCESS_POINT.StationPort");
// The port ends at 12 and the remote address follows at once. As a byte array it would fit at any
// offset, so this position comes from the field order alone.
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, RemoteAddress) == 12,
              "EFI_TCP4_ACCESS_POINT.RemoteAddress");
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, RemotePort) == 16,
              "EFI_TCP4_ACCESS_POINT.RemotePort");
// The flag takes byte 18 and ends at 19, and the alignment of 2 rounds the size up to 20. The
// configuration structure that embeds it depends on that number.
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18,
              "EFI_TCP4_ACCESS_POINT.ActiveFlag");
// Ten 32-bit values take 40 bytes and five one-byte flags end at 45, which the alignment of 4
// rounds up to 48.
static_assert(sizeof(EFI_TCP4_OPTION) == 48, "EFI_TCP4_OPTION size");
static_assert(alignof(EFI_TCP4_OPTION) == 4, "EFI_TCP4_OPTION align");
static_assert(offsetof(EFI_TCP4_OPTION, ReceiveBufferSize) == 0,
              "EFI_TCP4_OPTION.ReceiveBufferSize");
static_assert(offsetof(EFI_TCP4_OPTION, SendBufferSize) == 4, "EFI_TCP4_OPTION.SendBufferSize");
static_assert(offsetof(EFI_TCP4_OPTION, MaxSynBackLog) == 8, "EFI_TCP4_OPTION.MaxSynBackLog");
static_assert(offsetof(EFI_TCP4_OPTION, ConnectionTimeout) == 12,
              "EFI_TCP4_OPTION.ConnectionTimeout");
static_assert(offsetof(EFI_TCP4_OPTION, DataRetries) == 16, "EFI_TCP4_OPTION.DataRetries");
static_assert(offsetof(EFI_TCP4_OPTION, FinTimeout) == 20, "EFI_TCP4_OPTION.FinTimeout");
static_assert(offsetof(EFI_TCP4_OPTION, TimeWaitTimeout) == 24, "EFI_TCP4_OPTION.TimeWaitTimeout");
static_assert(offsetof(EFI_TCP4_OPTION, KeepAliveProbes) == 28, "EFI_TCP4_OPTION.KeepAliveProbes");
static_assert(offsetof(EFI_TCP4_OPTION, KeepAliveTime) == 32, "EFI_TCP4_OPTION.KeepAliveTime");
static_assert(offsetof(EFI_TCP4_OPTION, KeepAliveInterval) == 36,
              "EFI_TCP4_OPTION.KeepAliveInterval");
// The flags are one byte each and run from 40 to 44 without gaps. Declared as 32-bit values they
// would end at 60 and read past what the other side filled in.
static_assert(offsetof(EFI_TCP4_OPTION, EnableNagle) == 40, "EFI_TCP4_OPTION.EnableNagle");
static_assert(offsetof(EFI_TCP4_OPTION, EnableTimeStamp) == 41, "EFI_TCP4_OPTION.EnableTimeStamp");
static_assert(offsetof(EFI_TCP4_OPTION, EnableWindowScaling) == 42,
              "EFI_TCP4_OPTION.EnableWindowScaling");
static_assert(offsetof(EFI_TCP4_OPTION, EnableSelectiveAck) == 43,
              "EFI_TCP4_OPTION.EnableSelectiveAck");
static_assert(offsetof(EFI_TCP4_OPTION, EnablePathMtuDiscovery) == 44,
              "EFI_TCP4_OPTION.EnablePathMtuDiscovery");
static_assert(sizeof(EFI_TCP4_CONFIG_DATA) == 32, "EFI_TCP4_CONFIG_DATA size");
static_assert(alignof(EFI_TCP4_CONFIG_DATA) == 8, "EFI_TCP4_CONFIG_DATA align");
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, TypeOfService) == 0,
              "EFI_TCP4_CONFIG_DATA.TypeOfService");
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, TimeToLive) == 1, "EFI_TCP4_CONFIG_DATA.TimeToLive");
// Two single bytes come first and the access point needs only an even offset, so it starts at 2
// and not at 4 or 8.
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, AccessPoint) == 2, "EFI_TCP4_CONFIG_DATA.AccessPoint");
// 2 + 20 = 22 is where the access point ends; the pointer moves up to 24 and the size becomes 32.
// Here ControlOption only refers to the options, so the 48 bytes of EFI_TCP4_OPTION are not part
// of the size.
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24,
              "EFI_TCP4_CONFIG_DATA.ControlOption");
// An event and a 64-bit status make 16 bytes. The connection, listen, I/O and close tokens all
// start with this structure, so a change here would move the fields behind it in those tokens.
static_assert(sizeof(EFI_TCP4_COMPLETION_TOKEN) == 16, "EFI_TCP4_COMPLETION_TOKEN size");
static_assert(alignof(EFI_TCP4_COMPLETION_TOKEN) == 8, "EFI_TCP4_COMPLETION_TOKEN align");
static_assert(offsetof(EFI_TCP4_COMPLETION_TOKEN, Event) == 0, "EFI_TCP4_COMPLETION_TOKEN.Event");
static_assert(offsetof(EFI_TCP4_COMPLETION_TOKEN, Status) == 8, "EFI_TCP4_COMPLETION_TOKEN.Status");
static_assert(sizeof(EFI_TCP4_CONNECTION_TOKEN) == 16, "EFI_TCP4_CONNECTION_TOKEN size");
static_assert(alignof(EFI_TCP4_CONNECTION_TOKEN) == 8, "EFI_TCP4_CONNECTION_TOKEN align");
// At offset 0 the address of the whole token is also the address of its completion part, and the
// same holds for the other token kinds.
static_assert(offsetof(EFI_TCP4_CONNECTION_TOKEN, CompletionToken) == 0,
              "EFI_TCP4_CONNECTION_TOKEN.CompletionToken");
static_assert(sizeof(EFI_TCP4_LISTEN_TOKEN) == 24, "EFI_TCP4_LISTEN_TOKEN size");
static_assert(alignof(EFI_TCP4_LISTEN_TOKEN) == 8, "EFI_TCP4_LISTEN_TOKEN align");
static_assert(offsetof(EFI_TCP4_LISTEN_TOKEN, CompletionToken) == 0,
              "EFI_TCP4_LISTEN_TOKEN.CompletionToken");
// The handle comes right after the 16-byte completion part and brings the listen token to 24.
static_assert(offsetof(EFI_TCP4_LISTEN_TOKEN, NewChildHandle) == 16,
              "EFI_TCP4_LISTEN_TOKEN.NewChildHandle");
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == 24, "EFI_TCP4_IO_TOKEN size");
static_assert(alignof(EFI_TCP4_IO_TOKEN) == 8, "EFI_TCP4_IO_TOKEN align");
static_assert(offsetof(EFI_TCP4_IO_TOKEN, CompletionToken) == 0,
              "EFI_TCP4_IO_TOKEN.CompletionToken");
// Packet is one pointer, to receive data or to transmit data. The structure pointed to has to
// match the call in which the token is used, as nothing in the token records it.
static_assert(offsetof(EFI_TCP4_IO_TOKEN, Packet) == 16, "EFI_TCP4_IO_TOKEN.Packet");
static_assert(sizeof(EFI_TCP4_FRAGMENT_DATA) == 16, "EFI_TCP4_FRAGMENT_DATA size");
static_assert(alignof(EFI_TCP4_FRAGMENT_DATA) == 8, "EFI_TCP4_FRAGMENT_DATA align");
// The length is 32 bits wide and the buffer pointer starts at 8, so bytes 4 to 7 are padding. It
// must not be declared as a native-width integer, or those four bytes would be read as the upper
// half of the length.
static_assert(offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentLength) == 0,
              "EFI_TCP4_FRAGMENT_DATA.FragmentLength");
static_assert(offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentBuffer) == 8,
              "EFI_TCP4_FRAGMENT_DATA.FragmentBuffer");
// The 32 bytes already include one fragment entry: the table starts at 16 and an entry takes 16. A
// packet with three fragments needs 16 + 3 * 16 = 64 bytes, so sizeof alone is right only for a
// single fragment.
static_assert(sizeof(EFI_TCP4_RECEIVE_DATA) == 32, "EFI_TCP4_RECEIVE_DATA size");
static_assert(alignof(EFI_TCP4_RECEIVE_DATA) == 8, "EFI_TCP4_RECEIVE_DATA align");
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, UrgentFlag) == 0, "EFI_TCP4_RECEIVE_DATA.UrgentFlag");
// The one-byte flag is followed by 3 bytes of padding, since the 32-bit length needs a multiple of
// 4.
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, DataLength) == 4, "EFI_TCP4_RECEIVE_DATA.DataLength");
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentCount) == 8,
              "EFI_TCP4_RECEIVE_DATA.FragmentCount");
// FragmentCount ends at 12, and the entries need an 8-byte boundary because they contain pointers,
// so the table starts at 16.
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16,
              "EFI_TCP4_RECEIVE_DATA.FragmentTable");
static_assert(sizeof(EFI_TCP4_TRANSMIT_DATA) == 32, "EFI_TCP4_TRANSMIT_DATA size");
static_assert(alignof(EFI_TCP4_TRANSMIT_DATA) == 8, "EFI_TCP4_TRANSMIT_DATA align");
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, Push) == 0, "EFI_TCP4_TRANSMIT_DATA.Push");
// Push and Urgent use bytes 0 and 1, where the receive structure has only its urgent flag. The
// second flag falls into the padding, so DataLength is at 4 in both directions.
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, Urgent) == 1, "EFI_TCP4_TRANSMIT_DATA.Urgent");
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, DataLength) == 4,
              "EFI_TCP4_TRANSMIT_DATA.DataLength");
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentCount) == 8,
              "EFI_TCP4_TRANSMIT_DATA.FragmentCount");
// The fragment table starts at the same offset as on the receive side, so the size rule is the
// same: 16 bytes plus 16 for every fragment.
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16,
              "EFI_TCP4_TRANSMIT_DATA.FragmentTable");
static_assert(sizeof(EFI_TCP4_CLOSE_TOKEN) == 24, "EFI_TCP4_CLOSE_TOKEN size");
static_assert(alignof(EFI_TCP4_CLOSE_TOKEN) == 8, "EFI_TCP4_CLOSE_TOKEN align");
static_assert(offsetof(EFI_TCP4_CLOSE_TOKEN, CompletionToken) == 0,
              "EFI_TCP4_CLOSE_TOKEN.CompletionToken");
// A single byte follows the completion part. It ends at 17, and the alignment of 8 rounds the size
// up to 24.
static_assert(offsetof(EFI_TCP4_CLOSE_TOKEN, AbortOnClose) == 16,
              "EFI_TCP4_CLOSE_TOKEN.AbortOnClose");
// Nine functions, one less than for IPv4, because there is no routes entry.
static_assert(sizeof(EFI_TCP6_PROTOCOL) == 72, "EFI_TCP6_PROTOCOL size");
static_assert(alignof(EFI_TCP6_PROTOCOL) == 8, "EFI_TCP6_PROTOCOL align");
static_assert(offsetof(EFI_TCP6_PROTOCOL, GetModeData) == 0, "EFI_TCP6_PROTOCOL.GetModeData");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Configure) == 8, "EFI_TCP6_PROTOCOL.Configure");
// Connect is at 16 here and at 24 in the IPv4 table. Casting one table to the other would
// therefore go wrong silently: the IPv4 offset for Connect holds Accept in this one.
static_assert(offsetof(EFI_TCP6_PROTOCOL, Connect) == 16, "EFI_TCP6_PROTOCOL.Connect");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Accept) == 24, "EFI_TCP6_PROTOCOL.Accept");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Transmit) == 32, "EFI_TCP6_PROTOCOL.Transmit");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Receive) == 40, "EFI_TCP6_PROTOCOL.Receive");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Close) == 48, "EFI_TCP6_PROTOCOL.Close");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Cancel) == 56, "EFI_TCP6_PROTOCOL.Cancel");
static_assert(offsetof(EFI_TCP6_PROTOCOL, Poll) == 64, "EFI_TCP6_PROTOCOL.Poll");
// Neither the default-address flag nor a subnet mask exists in this form. 16 + 2 + 16 + 2 + 1
// gives 37, rounded up to 38 for the 16-bit ports.
static_assert(sizeof(EFI_TCP6_ACCESS_POINT) == 38, "EFI_TCP6_ACCESS_POINT size");
static_assert(alignof(EFI_TCP6_ACCESS_POINT) == 2, "EFI_TCP6_ACCESS_POINT align");
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, StationAddress) == 0,
              "EFI_TCP6_ACCESS_POINT.StationAddress");
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, StationPort) == 16,
              "EFI_TCP6_ACCESS_POINT.StationPort");
// The remote address starts at 18, which is no multiple of 4 or 8. That works only because an
// address is a byte array; reading it as two 64-bit words in place would be unaligned.
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, RemoteAddress) == 18,
              "EFI_TCP6_ACCESS_POINT.RemoteAddress");
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, RemotePort) == 34,
              "EFI_TCP6_ACCESS_POINT.RemotePort");
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, ActiveFlag) == 36,
              "EFI_TCP6_ACCESS_POINT.ActiveFlag");
// All sizes and offsets match EFI_TCP4_OPTION. The types are still separate, so both are pinned
// and a change to one alone stops the build.
static_assert(sizeof(EFI_TCP6_OPTION) == 48, "EFI_TCP6_OPTION size");
static_assert(alignof(EFI_TCP6_OPTION) == 4, "EFI_TCP6_OPTION align");
static_assert(offsetof(EFI_TCP6_OPTION, ReceiveBufferSize) == 0,
              "EFI_TCP6_OPTION.ReceiveBufferSize");
static_assert(offsetof(EFI_TCP6_OPTION, SendBufferSize) == 4, "EFI_TCP6_OPTION.SendBufferSize");
static_assert(offsetof(EFI_TCP6_OPTION, MaxSynBackLog) == 8, "EFI_TCP6_OPTION.MaxSynBackLog");
static_assert(offsetof(EFI_TCP6_OPTION, ConnectionTimeout) == 12,
              "EFI_TCP6_OPTION.ConnectionTimeout");
static_assert(offsetof(EFI_TCP6_OPTION, DataRetries) == 16, "EFI_TCP6_OPTION.DataRetries");
static_assert(offsetof(EFI_TCP6_OPTION, FinTimeout) == 20, "EFI_TCP6_OPTION.FinTimeout");
static_assert(offsetof(EFI_TCP6_OPTION, TimeWaitTimeout) == 24, "EFI_TCP6_OPTION.TimeWaitTimeout");
static_assert(offsetof(EFI_TCP6_OPTION, KeepAliveProbes) == 28, "EFI_TCP6_OPTION.KeepAliveProbes");
static_assert(offsetof(EFI_TCP6_OPTION, KeepAliveTime) == 32, "EFI_TCP6_OPTION.KeepAliveTime");
static_assert(offsetof(EFI_TCP6_OPTION, KeepAliveInterval) == 36,
              "EFI_TCP6_OPTION.KeepAliveInterval");
// As in the IPv4 options, ten 32-bit values end at 40 and five flags follow, which leaves 3 bytes
// of padding at the end.
static_assert(offsetof(EFI_TCP6_OPTION, EnableNagle) == 40, "EFI_TCP6_OPTION.EnableNagle");
static_assert(offsetof(EFI_TCP6_OPTION, EnableTimeStamp) == 41, "EFI_TCP6_OPTION.EnableTimeStamp");
static_assert(offsetof(EFI_TCP6_OPTION, EnableWindowScaling) == 42,
              "EFI_TCP6_OPTION.EnableWindowScaling");
static_assert(offsetof(EFI_TCP6_OPTION, EnableSelectiveAck) == 43,
              "EFI_TCP6_OPTION.EnableSelectiveAck");
static_assert(offsetof(EFI_TCP6_OPTION, EnablePathMtuDiscovery) == 44,
              "EFI_TCP6_OPTION.EnablePathMtuDiscovery");
static_assert(sizeof(EFI_TCP6_CONFIG_DATA) == 48, "EFI_TCP6_CONFIG_DATA size");
static_assert(alignof(EFI_TCP6_CONFIG_DATA) == 8, "EFI_TCP6_CONFIG_DATA align");
static_assert(offsetof(EFI_TCP6_CONFIG_DATA, TrafficClass) == 0,
              "EFI_TCP6_CONFIG_DATA.TrafficClass");
static_assert(offsetof(EFI_TCP6_CONFIG_DATA, HopLimit) == 1, "EFI_TCP6_CONFIG_DATA.HopLimit");
static_assert(offsetof(EFI_TCP6_CONFIG_DATA, AccessPoint) == 2, "EFI_TCP6_CONFIG_DATA.AccessPoint");
// 2 + 38 = 40 is already a multiple of 8, so the pointer follows the access point directly. The
// IPv4 form needs 2 bytes of padding at this place.
static_assert(offsetof(EFI_TCP6_CONFIG_DATA, ControlOption) == 40,
              "EFI_TCP6_CONFIG_DATA.ControlOption");
// The IPv6 tokens and data structures from here on have the same numbers as their IPv4 twins,
// including the completion part at offset 0.
static_assert(sizeof(EFI_TCP6_COMPLETION_TOKEN) == 16, "EFI_TCP6_COMPLETION_TOKEN size");
static_assert(alignof(EFI_TCP6_COMPLETION_TOKEN) == 8, "EFI_TCP6_COMPLETION_TOKEN align");
static_assert(offsetof(EFI_TCP6_COMPLETION_TOKEN, Event) == 0, "EFI_TCP6_COMPLETION_TOKEN.Event");
static_assert(offsetof(EFI_TCP6_COMPLETION_TOKEN, Status) == 8, "EFI_TCP6_COMPLETION_TOKEN.Status");
static_assert(sizeof(EFI_TCP6_CONNECTION_TOKEN) == 16, "EFI_TCP6_CONNECTION_TOKEN size");
static_assert(alignof(EFI_TCP6_CONNECTION_TOKEN) == 8, "EFI_TCP6_CONNECTION_TOKEN align");
static_assert(offsetof(EFI_TCP6_CONNECTION_TOKEN, CompletionToken) == 0,
              "EFI_TCP6_CONNECTION_TOKEN.CompletionToken");
static_assert(sizeof(EFI_TCP6_LISTEN_TOKEN) == 24, "EFI_TCP6_LISTEN_TOKEN size");
static_assert(alignof(EFI_TCP6_LISTEN_TOKEN) == 8, "EFI_TCP6_LISTEN_TOKEN align");
static_assert(offsetof(EFI_TCP6_LISTEN_TOKEN, CompletionToken) == 0,
              "EFI_TCP6_LISTEN_TOKEN.CompletionToken");
static_assert(offsetof(EFI_TCP6_LISTEN_TOKEN, NewChildHandle) == 16,
              "EFI_TCP6_LISTEN_TOKEN.NewChildHandle");
static_assert(sizeof(EFI_TCP6_IO_TOKEN) == 24, "EFI_TCP6_IO_TOKEN size");
static_assert(alignof(EFI_TCP6_IO_TOKEN) == 8, "EFI_TCP6_IO_TOKEN align");
static_assert(offsetof(EFI_TCP6_IO_TOKEN, CompletionToken) == 0,
              "EFI_TCP6_IO_TOKEN.CompletionToken");
static_assert(offsetof(EFI_TCP6_IO_TOKEN, Packet) == 16, "EFI_TCP6_IO_TOKEN.Packet");
static_assert(sizeof(EFI_TCP6_FRAGMENT_DATA) == 16, "EFI_TCP6_FRAGMENT_DATA size");
static_assert(alignof(EFI_TCP6_FRAGMENT_DATA) == 8, "EFI_TCP6_FRAGMENT_DATA align");
static_assert(offsetof(EFI_TCP6_FRAGMENT_DATA, FragmentLength) == 0,
              "EFI_TCP6_FRAGMENT_DATA.FragmentLength");
static_assert(offsetof(EFI_TCP6_FRAGMENT_DATA, FragmentBuffer) == 8,
              "EFI_TCP6_FRAGMENT_DATA.FragmentBuffer");
// One fragment entry is counted in the 32 bytes, as for IPv4: two fragments need 16 + 2 * 16 = 48.
static_assert(sizeof(EFI_TCP6_RECEIVE_DATA) == 32, "EFI_TCP6_RECEIVE_DATA size");
static_assert(alignof(EFI_TCP6_RECEIVE_DATA) == 8, "EFI_TCP6_RECEIVE_DATA align");
static_assert(offsetof(EFI_TCP6_RECEIVE_DATA, UrgentFlag) == 0, "EFI_TCP6_RECEIVE_DATA.UrgentFlag");
static_assert(offsetof(EFI_TCP6_RECEIVE_DATA, DataLength) == 4, "EFI_TCP6_RECEIVE_DATA.DataLength");
static_assert(offsetof(EFI_TCP6_RECEIVE_DATA, FragmentCount) == 8,
              "EFI_TCP6_RECEIVE_DATA.FragmentCount");
static_assert(offsetof(EFI_TCP6_RECEIVE_DATA, FragmentTable) == 16,
              "EFI_TCP6_RECEIVE_DATA.FragmentTable");
static_assert(sizeof(EFI_TCP6_TRANSMIT_DATA) == 32, "EFI_TCP6_TRANSMIT_DATA size");
static_assert(alignof(EFI_TCP6_TRANSMIT_DATA) == 8, "EFI_TCP6_TRANSMIT_DATA align");
// Both flags fit in front of the length at 4, with two bytes of padding left.
static_assert(offsetof(EFI_TCP6_TRANSMIT_DATA, Push) == 0, "EFI_TCP6_TRANSMIT_DATA.Push");
static_assert(offsetof(EFI_TCP6_TRANSMIT_DATA, Urgent) == 1, "EFI_TCP6_TRANSMIT_DATA.Urgent");
static_assert(offsetof(EFI_TCP6_TRANSMIT_DATA, DataLength) == 4,
              "EFI_TCP6_TRANSMIT_DATA.DataLength");
static_assert(offsetof(EFI_TCP6_TRANSMIT_DATA, FragmentCount) == 8,
              "EFI_TCP6_TRANSMIT_DATA.FragmentCount");
static_assert(offsetof(EFI_TCP6_TRANSMIT_DATA, FragmentTable) == 16,
              "EFI_TCP6_TRANSMIT_DATA.FragmentTable");
static_assert(sizeof(EFI_TCP6_CLOSE_TOKEN) == 24, "EFI_TCP6_CLOSE_TOKEN size");
static_assert(alignof(EFI_TCP6_CLOSE_TOKEN) == 8, "EFI_TCP6_CLOSE_TOKEN align");
static_assert(offsetof(EFI_TCP6_CLOSE_TOKEN, CompletionToken) == 0,
              "EFI_TCP6_CLOSE_TOKEN.CompletionToken");
// The closing flag uses one byte of the last 8; the rest is tail padding that belongs to the size
// of 24.
static_assert(offsetof(EFI_TCP6_CLOSE_TOKEN, AbortOnClose) == 16,
              "EFI_TCP6_CLOSE_TOKEN.AbortOnClose");
// Four function pointers: set, get, register and unregister.
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32, "EFI_IP4_CONFIG2_PROTOCOL size");
static_assert(alignof(EFI_IP4_CONFIG2_PROTOCOL) == 8, "EFI_IP4_CONFIG2_PROTOCOL align");
static_assert(offsetof(EFI_IP4_CONFIG2_PROTOCOL, SetData) == 0, "EFI_IP4_CONFIG2_PROTOCOL.SetData");
static_assert(offsetof(EFI_IP4_CONFIG2_PROTOCOL, GetData) == 8, "EFI_IP4_CONFIG2_PROTOCOL.GetData");
static_assert(offsetof(EFI_IP4_CONFIG2_PROTOCOL, RegisterDataNotify) == 16,
              "EFI_IP4_CONFIG2_PROTOCOL.RegisterDataNotify");
static_assert(offsetof(EFI_IP4_CONFIG2_PROTOCOL, UnregisterDataNotify) == 24,
              "EFI_IP4_CONFIG2_PROTOCOL.UnregisterDataNotify");
// The table looks the same as the one for IPv4, but the data type numbers passed to SetData and
// GetData differ. The DNS server list is type 4 there and type 6 here, as the enumerators below
// fix.
static_assert(sizeof(EFI_IP6_CONFIG_PROTOCOL) == 32, "EFI_IP6_CONFIG_PROTOCOL size");
static_assert(alignof(EFI_IP6_CONFIG_PROTOCOL) == 8, "EFI_IP6_CONFIG_PROTOCOL align");
static_assert(offsetof(EFI_IP6_CONFIG_PROTOCOL, SetData) == 0, "EFI_IP6_CONFIG_PROTOCOL.SetData");
static_assert(offsetof(EFI_IP6_CONFIG_PROTOCOL, GetData) == 8, "EFI_IP6_CONFIG_PROTOCOL.GetData");
static_assert(offsetof(EFI_IP6_CONFIG_PROTOCOL, RegisterDataNotify) == 16,
              "EFI_IP6_CONFIG_PROTOCOL.RegisterDataNotify");
static_assert(offsetof(EFI_IP6_CONFIG_PROTOCOL, UnregisterDataNotify) == 24,
              "EFI_IP6_CONFIG_PROTOCOL.UnregisterDataNotify");
// Eight function pointers. The DNS6 table has the same functions in the same slots, which the
// assertions for it repeat on its own type.
static_assert(sizeof(EFI_DNS4_PROTOCOL) == 64, "EFI_DNS4_PROTOCOL size");
static_assert(alignof(EFI_DNS4_PROTOCOL) == 8, "EFI_DNS4_PROTOCOL align");
static_assert(offsetof(EFI_DNS4_PROTOCOL, GetModeData) == 0, "EFI_DNS4_PROTOCOL.GetModeData");
static_assert(offsetof(EFI_DNS4_PROTOCOL, Configure) == 8, "EFI_DNS4_PROTOCOL.Configure");
static_assert(offsetof(EFI_DNS4_PROTOCOL, HostNameToIp) == 16, "EFI_DNS4_PROTOCOL.HostNameToIp");
static_assert(offsetof(EFI_DNS4_PROTOCOL, IpToHostName) == 24, "EFI_DNS4_PROTOCOL.IpToHostName");
static_assert(offsetof(EFI_DNS4_PROTOCOL, GeneralLookUp) == 32, "EFI_DNS4_PROTOCOL.GeneralLookUp");
static_assert(offsetof(EFI_DNS4_PROTOCOL, UpdateDnsCache) == 40,
              "EFI_DNS4_PROTOCOL.UpdateDnsCache");
static_assert(offsetof(EFI_DNS4_PROTOCOL, Poll) == 48, "EFI_DNS4_PROTOCOL.Poll");
static_assert(offsetof(EFI_DNS4_PROTOCOL, Cancel) == 56, "EFI_DNS4_PROTOCOL.Cancel");
static_assert(sizeof(EFI_DNS4_CONFIG_DATA) == 40, "EFI_DNS4_CONFIG_DATA size");
static_assert(alignof(EFI_DNS4_CONFIG_DATA) == 8, "EFI_DNS4_CONFIG_DATA align");
// The count is a native 8-byte integer in this structure. The DNS6 configuration uses a 32-bit
// count in a different place, so the two cannot be filled by the same code.
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, DnsServerListCount) == 0,
              "EFI_DNS4_CONFIG_DATA.DnsServerListCount");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, DnsServerList) == 8,
              "EFI_DNS4_CONFIG_DATA.DnsServerList");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, UseDefaultSetting) == 16,
              "EFI_DNS4_CONFIG_DATA.UseDefaultSetting");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, EnableDnsCache) == 17,
              "EFI_DNS4_CONFIG_DATA.EnableDnsCache");
// Two booleans and the protocol number take bytes 16, 17 and 18, which puts the station address at
// 19.
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, Protocol) == 18, "EFI_DNS4_CONFIG_DATA.Protocol");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, StationIp) == 19, "EFI_DNS4_CONFIG_DATA.StationIp");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, SubnetMask) == 23, "EFI_DNS4_CONFIG_DATA.SubnetMask");
// The address and mask end at 19 + 4 + 4 = 27. The 16-bit port moves to 28, and the 32-bit retry
// count after it moves from 30 to 32.
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, LocalPort) == 28, "EFI_DNS4_CONFIG_DATA.LocalPort");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, RetryCount) == 32, "EFI_DNS4_CONFIG_DATA.RetryCount");
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, RetryInterval) == 36,
              "EFI_DNS4_CONFIG_DATA.RetryInterval");
static_assert(sizeof(EFI_DNS4_COMPLETION_TOKEN) == 32, "EFI_DNS4_COMPLETION_TOKEN size");
static_assert(alignof(EFI_DNS4_COMPLETION_TOKEN) == 8, "EFI_DNS4_COMPLETION_TOKEN align");
static_assert(offsetof(EFI_DNS4_COMPLETION_TOKEN, Event) == 0, "EFI_DNS4_COMPLETION_TOKEN.Event");
static_assert(offsetof(EFI_DNS4_COMPLETION_TOKEN, Status) == 8, "EFI_DNS4_COMPLETION_TOKEN.Status");
// The two 32-bit retry fields share the slot from 16 to 23, so the result pointer follows at 24
// without padding.
static_assert(offsetof(EFI_DNS4_COMPLETION_TOKEN, RetryCount) == 16,
              "EFI_DNS4_COMPLETION_TOKEN.RetryCount");
static_assert(offsetof(EFI_DNS4_COMPLETION_TOKEN, RetryInterval) == 20,
              "EFI_DNS4_COMPLETION_TOKEN.RetryInterval");
// The result is a pointer, whose target type depends on the lookup that was asked for. Its 8 bytes
// complete the 32.
static_assert(offsetof(EFI_DNS4_COMPLETION_TOKEN, RspData) == 24,
              "EFI_DNS4_COMPLETION_TOKEN.RspData");
static_assert(sizeof(DNS_HOST_TO_ADDR_DATA) == 16, "DNS_HOST_TO_ADDR_DATA size");
static_assert(alignof(DNS_HOST_TO_ADDR_DATA) == 8, "DNS_HOST_TO_ADDR_DATA align");
// The address count is 32 bits wide; bytes 4 to 7 are padding in front of the list pointer. A
// reader that takes 8 bytes here could pick up whatever the padding contains.
static_assert(offsetof(DNS_HOST_TO_ADDR_DATA, IpCount) == 0, "DNS_HOST_TO_ADDR_DATA.IpCount");
static_assert(offsetof(DNS_HOST_TO_ADDR_DATA, IpList) == 8, "DNS_HOST_TO_ADDR_DATA.IpList");
static_assert(sizeof(EFI_DNS6_PROTOCOL) == 64, "EFI_DNS6_PROTOCOL size");
static_assert(alignof(EFI_DNS6_PROTOCOL) == 8, "EFI_DNS6_PROTOCOL align");
static_assert(offsetof(EFI_DNS6_PROTOCOL, GetModeData) == 0, "EFI_DNS6_PROTOCOL.GetModeData");
static_assert(offsetof(EFI_DNS6_PROTOCOL, Configure) == 8, "EFI_DNS6_PROTOCOL.Configure");
static_assert(offsetof(EFI_DNS6_PROTOCOL, HostNameToIp) == 16, "EFI_DNS6_PROTOCOL.HostNameToIp");
static_assert(offsetof(EFI_DNS6_PROTOCOL, IpToHostName) == 24, "EFI_DNS6_PROTOCOL.IpToHostName");
static_assert(offsetof(EFI_DNS6_PROTOCOL, GeneralLookUp) == 32, "EFI_DNS6_PROTOCOL.GeneralLookUp");
static_assert(offsetof(EFI_DNS6_PROTOCOL, UpdateDnsCache) == 40,
              "EFI_DNS6_PROTOCOL.UpdateDnsCache");
static_assert(offsetof(EFI_DNS6_PROTOCOL, Poll) == 48, "EFI_DNS6_PROTOCOL.Poll");
static_assert(offsetof(EFI_DNS6_PROTOCOL, Cancel) == 56, "EFI_DNS6_PROTOCOL.Cancel");
// The size of 40 equals that of the DNS4 configuration, but the field order does not: here the
// cache flag is first, there the server list count. The size assertion alone could not tell them
// apart.
static_assert(sizeof(EFI_DNS6_CONFIG_DATA) == 40, "EFI_DNS6_CONFIG_DATA size");
static_assert(alignof(EFI_DNS6_CONFIG_DATA) == 8, "EFI_DNS6_CONFIG_DATA align");
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, EnableDnsCache) == 0,
              "EFI_DNS6_CONFIG_DATA.EnableDnsCache");
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, Protocol) == 1, "EFI_DNS6_CONFIG_DATA.Protocol");
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, StationIp) == 2, "EFI_DNS6_CONFIG_DATA.StationIp");
// The flag, the protocol number and 16 address bytes end at exactly 18, an even offset, so no
// padding is needed.
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, LocalPort) == 18, "EFI_DNS6_CONFIG_DATA.LocalPort");
// The port ends at 20, which suits a 32-bit count, and the count ends at 24, which suits the
// pointer. This structure has no padding at all.
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, DnsServerCount) == 20,
              "EFI_DNS6_CONFIG_DATA.DnsServerCount");
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, DnsServerList) == 24,
              "EFI_DNS6_CONFIG_DATA.DnsServerList");
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, RetryCount) == 32, "EFI_DNS6_CONFIG_DATA.RetryCount");
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, RetryInterval) == 36,
              "EFI_DNS6_CONFIG_DATA.RetryInterval");
static_assert(sizeof(EFI_DNS6_COMPLETION_TOKEN) == 32, "EFI_DNS6_COMPLETION_TOKEN size");
static_assert(alignof(EFI_DNS6_COMPLETION_TOKEN) == 8, "EFI_DNS6_COMPLETION_TOKEN align");
static_assert(offsetof(EFI_DNS6_COMPLETION_TOKEN, Event) == 0, "EFI_DNS6_COMPLETION_TOKEN.Event");
static_assert(offsetof(EFI_DNS6_COMPLETION_TOKEN, Status) == 8, "EFI_DNS6_COMPLETION_TOKEN.Status");
static_assert(offsetof(EFI_DNS6_COMPLETION_TOKEN, RetryCount) == 16,
              "EFI_DNS6_COMPLETION_TOKEN.RetryCount");
static_assert(offsetof(EFI_DNS6_COMPLETION_TOKEN, RetryInterval) == 20,
              "EFI_DNS6_COMPLETION_TOKEN.RetryInterval");
static_assert(offsetof(EFI_DNS6_COMPLETION_TOKEN, RspData) == 24,
              "EFI_DNS6_COMPLETION_TOKEN.RspData");
// Same shape as the DNS4 result, with IpList pointing to IPv6 addresses. Their stride is 16 bytes
// instead of 4, so a list read through the wrong type goes wrong after the first few bytes.
static_assert(sizeof(DNS6_HOST_TO_ADDR_DATA) == 16, "DNS6_HOST_TO_ADDR_DATA size");
static_assert(alignof(DNS6_HOST_TO_ADDR_DATA) == 8, "DNS6_HOST_TO_ADDR_DATA align");
static_assert(offsetof(DNS6_HOST_TO_ADDR_DATA, IpCount) == 0, "DNS6_HOST_TO_ADDR_DATA.IpCount");
static_assert(offsetof(DNS6_HOST_TO_ADDR_DATA, IpList) == 8, "DNS6_HOST_TO_ADDR_DATA.IpList");
// Four function pointers: the two for session data, then building and processing packets.
static_assert(sizeof(EFI_TLS_PROTOCOL) == 32, "EFI_TLS_PROTOCOL size");
static_assert(alignof(EFI_TLS_PROTOCOL) == 8, "EFI_TLS_PROTOCOL align");
static_assert(offsetof(EFI_TLS_PROTOCOL, SetSessionData) == 0, "EFI_TLS_PROTOCOL.SetSessionData");
static_assert(offsetof(EFI_TLS_PROTOCOL, GetSessionData) == 8, "EFI_TLS_PROTOCOL.GetSessionData");
static_assert(offsetof(EFI_TLS_PROTOCOL, BuildResponsePacket) == 16,
              "EFI_TLS_PROTOCOL.BuildResponsePacket");
static_assert(offsetof(EFI_TLS_PROTOCOL, ProcessPacket) == 24, "EFI_TLS_PROTOCOL.ProcessPacket");
// Two single bytes without padding and with alignment 1, so the structure can be laid over the
// bytes of a TLS record at any offset.
static_assert(sizeof(EFI_TLS_VERSION) == 2, "EFI_TLS_VERSION size");
static_assert(alignof(EFI_TLS_VERSION) == 1, "EFI_TLS_VERSION align");
static_assert(offsetof(EFI_TLS_VERSION, Major) == 0, "EFI_TLS_VERSION.Major");
static_assert(offsetof(EFI_TLS_VERSION, Minor) == 1, "EFI_TLS_VERSION.Minor");
// A cipher is a two-byte identifier kept as separate bytes, so byte order is no concern. A list of
// three ciphers takes 6 bytes, and dividing a list's byte size by 2 gives the count.
static_assert(sizeof(EFI_TLS_CIPHER) == 2, "EFI_TLS_CIPHER size");
static_assert(alignof(EFI_TLS_CIPHER) == 1, "EFI_TLS_CIPHER align");
static_assert(offsetof(EFI_TLS_CIPHER, Data1) == 0, "EFI_TLS_CIPHER.Data1");
static_assert(offsetof(EFI_TLS_CIPHER, Data2) == 1, "EFI_TLS_CIPHER.Data2");
// Alignment 1 and a size of 12 show that the structure is packed. With default alignment the
// pointer would move to 8 and the size to 16.
static_assert(sizeof(EFI_TLS_VERIFY_HOST) == 12, "EFI_TLS_VERIFY_HOST size");
static_assert(alignof(EFI_TLS_VERIFY_HOST) == 1, "EFI_TLS_VERIFY_HOST align");
static_assert(offsetof(EFI_TLS_VERIFY_HOST, Flags) == 0, "EFI_TLS_VERIFY_HOST.Flags");
// The pointer starts at 4, right after the 32-bit flags, and is not 8-byte aligned. It should be
// accessed through the structure, since a plain pointer to this field would claim an alignment it
// does not have.
static_assert(offsetof(EFI_TLS_VERIFY_HOST, HostName) == 4, "EFI_TLS_VERIFY_HOST.HostName");
// The same shape as the TCP fragment entries: a 32-bit length, 4 bytes of padding and a pointer.
static_assert(sizeof(EFI_TLS_FRAGMENT_DATA) == 16, "EFI_TLS_FRAGMENT_DATA size");
static_assert(alignof(EFI_TLS_FRAGMENT_DATA) == 8, "EFI_TLS_FRAGMENT_DATA align");
static_assert(offsetof(EFI_TLS_FRAGMENT_DATA, FragmentLength) == 0,
              "EFI_TLS_FRAGMENT_DATA.FragmentLength");
static_assert(offsetof(EFI_TLS_FRAGMENT_DATA, FragmentBuffer) == 8,
              "EFI_TLS_FRAGMENT_DATA.FragmentBuffer");
// The same size as the service binding, with two function pointers that mean something different.
// Again only the GUID tells the interfaces apart.
static_assert(sizeof(EFI_TLS_CONFIGURATION_PROTOCOL) == 16, "EFI_TLS_CONFIGURATION_PROTOCOL size");
static_assert(alignof(EFI_TLS_CONFIGURATION_PROTOCOL) == 8, "EFI_TLS_CONFIGURATION_PROTOCOL align");
static_assert(offsetof(EFI_TLS_CONFIGURATION_PROTOCOL, SetData) == 0,
              "EFI_TLS_CONFIGURATION_PROTOCOL.SetData");
static_assert(offsetof(EFI_TLS_CONFIGURATION_PROTOCOL, GetData) == 8,
              "EFI_TLS_CONFIGURATION_PROTOCOL.GetData");
// 144 bytes hold 18 function pointers. The slot order is part of the interface, so getters and
// setters that the driver does not use are declared as well.
static_assert(sizeof(EFI_PCD_PROTOCOL) == 144, "EFI_PCD_PROTOCOL size");
static_assert(alignof(EFI_PCD_PROTOCOL) == 8, "EFI_PCD_PROTOCOL align");
static_assert(offsetof(EFI_PCD_PROTOCOL, SetSku) == 0, "EFI_PCD_PROTOCOL.SetSku");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get8) == 8, "EFI_PCD_PROTOCOL.Get8");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get16) == 16, "EFI_PCD_PROTOCOL.Get16");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get32) == 24, "EFI_PCD_PROTOCOL.Get32");
static_assert(offsetof(EFI_PCD_PROTOCOL, Get64) == 32, "EFI_PCD_PROTOCOL.Get64");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetPtr) == 40, "EFI_PCD_PROTOCOL.GetPtr");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetBool) == 48, "EFI_PCD_PROTOCOL.GetBool");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetSize) == 56, "EFI_PCD_PROTOCOL.GetSize");
// The setters repeat the order of the getters 56 bytes later: Get8 at 8 and Set8 at 64, GetPtr at
// 40 and SetPtr at 96. GetSize at 56 has no setter and forms the boundary.
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 64, "EFI_PCD_PROTOCOL.Set8");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set16) == 72, "EFI_PCD_PROTOCOL.Set16");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set32) == 80, "EFI_PCD_PROTOCOL.Set32");
static_assert(offsetof(EFI_PCD_PROTOCOL, Set64) == 88, "EFI_PCD_PROTOCOL.Set64");
static_assert(offsetof(EFI_PCD_PROTOCOL, SetPtr) == 96, "EFI_PCD_PROTOCOL.SetPtr");
static_assert(offsetof(EFI_PCD_PROTOCOL, SetBool) == 104, "EFI_PCD_PROTOCOL.SetBool");
static_assert(offsetof(EFI_PCD_PROTOCOL, CallbackOnSet) == 112, "EFI_PCD_PROTOCOL.CallbackOnSet");
static_assert(offsetof(EFI_PCD_PROTOCOL, CancelCallback) == 120, "EFI_PCD_PROTOCOL.CancelCallback");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextToken) == 128, "EFI_PCD_PROTOCOL.GetNextToken");
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 136,
              "EFI_PCD_PROTOCOL.GetNextTokenSpace");
// A 16-byte GUID and three 32-bit sizes give 28. Several lists can follow each other in one
// buffer, and the next one is found by adding SignatureListSize and not by adding this size.
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28, "EFI_SIGNATURE_LIST size");
// Alignment 1 means the structure is packed, so a list may begin at any byte. Certificates have
// arbitrary lengths, and the list after one can start at an odd offset.
static_assert(alignof(EFI_SIGNATURE_LIST) == 1, "EFI_SIGNATURE_LIST align");
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureType) == 0, "EFI_SIGNATURE_LIST.SignatureType");
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16,
              "EFI_SIGNATURE_LIST.SignatureListSize");
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20,
              "EFI_SIGNATURE_LIST.SignatureHeaderSize");
// SignatureSize is the length of one entry, including its 16-byte owner. A certificate of 100
// bytes gives an entry of 116, and with no signature header the whole list takes 28 + 116 = 144
// bytes.
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24,
              "EFI_SIGNATURE_LIST.SignatureSize");
// The size covers only the owner GUID, although SignatureData begins at 16. The data is an
// open-ended tail, so subtracting sizeof from SignatureSize gives the certificate length directly:
// 116 - 16 = 100.
static_assert(sizeof(EFI_SIGNATURE_DATA) == 16, "EFI_SIGNATURE_DATA size");
static_assert(alignof(EFI_SIGNATURE_DATA) == 1, "EFI_SIGNATURE_DATA align");
static_assert(offsetof(EFI_SIGNATURE_DATA, SignatureOwner) == 0,
              "EFI_SIGNATURE_DATA.SignatureOwner");
static_assert(offsetof(EFI_SIGNATURE_DATA, SignatureData) == 16,
              "EFI_SIGNATURE_DATA.SignatureData");
// Two function pointers: one queues a call, the other runs what has been queued.
static_assert(sizeof(DeferredCallProtocol) == 16, "DeferredCallProtocol size");
static_assert(alignof(DeferredCallProtocol) == 8, "DeferredCallProtocol align");
static_assert(offsetof(DeferredCallProtocol, QueueDeferredCall) == 0,
              "DeferredCallProtocol.QueueDeferredCall");
static_assert(offsetof(DeferredCallProtocol, DispatchDeferredCalls) == 8,
              "DeferredCallProtocol.DispatchDeferredCalls");
static_assert(sizeof(UINT8) == 1 && alignof(UINT8) == 1, "UINT8");
static_assert(sizeof(INT8) == 1 && alignof(INT8) == 1, "INT8");
static_assert(sizeof(CHAR8) == 1 && alignof(CHAR8) == 1, "CHAR8");
// One byte wide, which the structures above rely on: five flags from 40 to 44 in the TCP options,
// and single-flag gaps before addresses. A boolean as wide as an int would move all of them.
static_assert(sizeof(BOOLEAN) == 1 && alignof(BOOLEAN) == 1, "BOOLEAN");
static_assert(sizeof(UINT16) == 2 && alignof(UINT16) == 2, "UINT16");
static_assert(sizeof(INT16) == 2 && alignof(INT16) == 2, "INT16");
// UEFI strings use 16-bit characters. A platform wchar_t may have 32 bits, so wide literals do not
// fit; u"" literals do, as in the component name test.
static_assert(sizeof(CHAR16) == 2 && alignof(CHAR16) == 2, "CHAR16");
// 32 bits must hold on the host compiler too. A definition by way of unsigned long would be 8
// bytes on 64-bit Linux and fail here.
static_assert(sizeof(UINT32) == 4 && alignof(UINT32) == 4, "UINT32");
static_assert(sizeof(INT32) == 4 && alignof(INT32) == 4, "INT32");
static_assert(sizeof(UINT64) == 8 && alignof(UINT64) == 8, "UINT64");
static_assert(sizeof(INT64) == 8 && alignof(INT64) == 8, "INT64");
// The native-width integers follow the pointer size, so 8 is right only for a 64-bit target. On a
// 32-bit one this line and most structure sizes above would fail.
static_assert(sizeof(UINTN) == 8 && alignof(UINTN) == 8, "UINTN");
static_assert(sizeof(INTN) == 8 && alignof(INTN) == 8, "INTN");
// The width decides where the error bit sits: with 8 bytes it is bit 63, as in the status values
// at the end of the list.
static_assert(sizeof(EFI_STATUS) == 8 && alignof(EFI_STATUS) == 8, "EFI_STATUS");
// Handles and events are pointers to the code that holds them, so they take one 8-byte slot in all
// the structures above.
static_assert(sizeof(EFI_HANDLE) == 8 && alignof(EFI_HANDLE) == 8, "EFI_HANDLE");
static_assert(sizeof(EFI_EVENT) == 8 && alignof(EFI_EVENT) == 8, "EFI_EVENT");
static_assert(sizeof(EFI_TLS_VERIFY) == 4 && alignof(EFI_TLS_VERIFY) == 4, "EFI_TLS_VERIFY");
// Flags in EFI_TLS_VERIFY_HOST has this width, which is why the packed host name pointer there
// begins at 4.
static_assert(sizeof(EFI_TLS_VERIFY_HOST_FLAG) == 4 && alignof(EFI_TLS_VERIFY_HOST_FLAG) == 4,
              "EFI_TLS_VERIFY_HOST_FLAG");
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4, "EFI_GUID");
// Address types have alignment 1. This lets them sit at offsets such as 1, 5 and 19 in the
// structures above; an alignment of 4 would insert padding there.
static_assert(sizeof(EFI_IPv4_ADDRESS) == 4 && alignof(EFI_IPv4_ADDRESS) == 1, "EFI_IPv4_ADDRESS");
static_assert(sizeof(EFI_IPv6_ADDRESS) == 16 && alignof(EFI_IPv6_ADDRESS) == 1, "EFI_IPv6_ADDRESS");
// The combined address type has alignment 4, unlike the two plain ones. A pointer to an address at
// an odd offset must therefore not be cast to it; copying the bytes is the way across.
static_assert(sizeof(EFI_IP_ADDRESS) == 16 && alignof(EFI_IP_ADDRESS) == 4, "EFI_IP_ADDRESS");
// The cast brings enumerators of different types to one unsigned type, so the comparison does not
// depend on the type the compiler picked for the enumeration.
static_assert((unsigned long long)(HttpVersion10) == 0ULL, "HttpVersion10");
static_assert((unsigned long long)(HttpVersion11) == 1ULL, "HttpVersion11");
// This value is one past the known versions. A range check such as version <
// HttpVersionUnsupported accepts 0 and 1.
static_assert((unsigned long long)(HttpVersionUnsupported) == 2ULL, "HttpVersionUnsupported");
// Zero is a real method. A zeroed request structure therefore means GET and not "no method", which
// is why an idle instance holds HttpMethodMax instead.
static_assert((unsigned long long)(HttpMethodGet) == 0ULL, "HttpMethodGet");
static_assert((unsigned long long)(HttpMethodPost) == 1ULL, "HttpMethodPost");
static_assert((unsigned long long)(HttpMethodPatch) == 2ULL, "HttpMethodPatch");
static_assert((unsigned long long)(HttpMethodOptions) == 3ULL, "HttpMethodOptions");
static_assert((unsigned long long)(HttpMethodConnect) == 4ULL, "HttpMethodConnect");
// HEAD is 5, far from GET at 0. Its number matters to any table that is indexed by method, because
// such a table has to follow this order and not the alphabet.
static_assert((unsigned long long)(HttpMethodHead) == 5ULL, "HttpMethodHead");
static_assert((unsigned long long)(HttpMethodPut) == 6ULL, "HttpMethodPut");
static_assert((unsigned long long)(HttpMethodDelete) == 7ULL, "HttpMethodDelete");
static_assert((unsigned long long)(HttpMethodTrace) == 8ULL, "HttpMethodTrace");
// The end marker equals the number of methods: nine, numbered 0 to 8. An array with one entry per
// method can be sized by it.
static_assert((unsigned long long)(HttpMethodMax) == 9ULL, "HttpMethodMax");
// Zero is set aside for a status that has no enumerator, so a lookup that finds nothing can return
// it.
static_assert((unsigned long long)(HTTP_STATUS_UNSUPPORTED_STATUS) == 0ULL,
              "HTTP_STATUS_UNSUPPORTED_STATUS");
static_assert((unsigned long long)(HTTP_STATUS_100_CONTINUE) == 1ULL, "HTTP_STATUS_100_CONTINUE");
static_assert((unsigned long long)(HTTP_STATUS_101_SWITCHING_PROTOCOLS) == 2ULL,
              "HTTP_STATUS_101_SWITCHING_PROTOCOLS");
// Enumerators are consecutive and are not the numbers from the status line: 200 is 3 here.
// Converting a received status takes a mapping; a cast of 200 would give a value outside the
// enumeration.
static_assert((unsigned long long)(HTTP_STATUS_200_OK) == 3ULL, "HTTP_STATUS_200_OK");
static_assert((unsigned long long)(HTTP_STATUS_201_CREATED) == 4ULL, "HTTP_STATUS_201_CREATED");
static_assert((unsigned long long)(HTTP_STATUS_202_ACCEPTED) == 5ULL, "HTTP_STATUS_202_ACCEPTED");
static_assert((unsigned long long)(HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION) == 6ULL,
              "HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION");
static_assert((unsigned long long)(HTTP_STATUS_204_NO_CONTENT) == 7ULL,
              "HTTP_STATUS_204_NO_CONTENT");
static_assert((unsigned long long)(HTTP_STATUS_205_RESET_CONTENT) == 8ULL,
              "HTTP_STATUS_205_RESET_CONTENT");
static_assert((unsigned long long)(HTTP_STATUS_206_PARTIAL_CONTENT) == 9ULL,
              "HTTP_STATUS_206_PARTIAL_CONTENT");
static_assert((unsigned long long)(HTTP_STATUS_300_MULTIPLE_CHOICES) == 10ULL,
              "HTTP_STATUS_300_MULTIPLE_CHOICES");
static_assert((unsigned long long)(HTTP_STATUS_301_MOVED_PERMANENTLY) == 11ULL,
              "HTTP_STATUS_301_MOVED_PERMANENTLY");
static_assert((unsigned long long)(HTTP_STATUS_302_FOUND) == 12ULL, "HTTP_STATUS_302_FOUND");
static_assert((unsigned long long)(HTTP_STATUS_303_SEE_OTHER) == 13ULL,
              "HTTP_STATUS_303_SEE_OTHER");
static_assert((unsigned long long)(HTTP_STATUS_304_NOT_MODIFIED) == 14ULL,
              "HTTP_STATUS_304_NOT_MODIFIED");
static_assert((unsigned long long)(HTTP_STATUS_305_USE_PROXY) == 15ULL,
              "HTTP_STATUS_305_USE_PROXY");
// 305 is 15 and 307 is 16, since no enumerator exists for 306. An offset computed from the first
// redirect works up to 305 (300 is 10, so 305 is 15) and is one too high from 307 on.
static_assert((unsigned long long)(HTTP_STATUS_307_TEMPORARY_REDIRECT) == 16ULL,
              "HTTP_STATUS_307_TEMPORARY_REDIRECT");
static_assert((unsigned long long)(HTTP_STATUS_400_BAD_REQUEST) == 17ULL,
              "HTTP_STATUS_400_BAD_REQUEST");
static_assert((unsigned long long)(HTTP_STATUS_401_UNAUTHORIZED) == 18ULL,
              "HTTP_STATUS_401_UNAUTHORIZED");
static_assert((unsigned long long)(HTTP_STATUS_402_PAYMENT_REQUIRED) == 19ULL,
              "HTTP_STATUS_402_PAYMENT_REQUIRED");
static_assert((unsigned long long)(HTTP_STATUS_403_FORBIDDEN) == 20ULL,
              "HTTP_STATUS_403_FORBIDDEN");
static_assert((unsigned long long)(HTTP_STATUS_404_NOT_FOUND) == 21ULL,
              "HTTP_STATUS_404_NOT_FOUND");
static_assert((unsigned long long)(HTTP_STATUS_405_METHOD_NOT_ALLOWED) == 22ULL,
              "HTTP_STATUS_405_METHOD_NOT_ALLOWED");
static_assert((unsigned long long)(HTTP_STATUS_406_NOT_ACCEPTABLE) == 23ULL,
              "HTTP_STATUS_406_NOT_ACCEPTABLE");
static_assert((unsigned long long)(HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED) == 24ULL,
              "HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED");
static_assert((unsigned long long)(HTTP_STATUS_408_REQUEST_TIME_OUT) == 25ULL,
              "HTTP_STATUS_408_REQUEST_TIME_OUT");
static_assert((unsigned long long)(HTTP_STATUS_409_CONFLICT) == 26ULL, "HTTP_STATUS_409_CONFLICT");
static_assert((unsigned long long)(HTTP_STATUS_410_GONE) == 27ULL, "HTTP_STATUS_410_GONE");
static_assert((unsigned long long)(HTTP_STATUS_411_LENGTH_REQUIRED) == 28ULL,
              "HTTP_STATUS_411_LENGTH_REQUIRED");
static_assert((unsigned long long)(HTTP_STATUS_412_PRECONDITION_FAILED) == 29ULL,
              "HTTP_STATUS_412_PRECONDITION_FAILED");
static_assert((unsigned long long)(HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE) == 30ULL,
              "HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE");
static_assert((unsigned long long)(HTTP_STATUS_414_REQUEST_URI_TOO_LARGE) == 31ULL,
              "HTTP_STATUS_414_REQUEST_URI_TOO_LARGE");
static_assert((unsigned long long)(HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE) == 32ULL,
              "HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE");
static_assert((unsigned long long)(HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED) == 33ULL,
              "HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED");
static_assert((unsigned long long)(HTTP_STATUS_417_EXPECTATION_FAILED) == 34ULL,
              "HTTP_STATUS_417_EXPECTATION_FAILED");
// The server errors run without gaps from 35 for 500 to 40 for 505, so within this block the
// enumerator is the status minus 465.
static_assert((unsigned long long)(HTTP_STATUS_500_INTERNAL_SERVER_ERROR) == 35ULL,
              "HTTP_STATUS_500_INTERNAL_SERVER_ERROR");
static_assert((unsigned long long)(HTTP_STATUS_501_NOT_IMPLEMENTED) == 36ULL,
              "HTTP_STATUS_501_NOT_IMPLEMENTED");
static_assert((unsigned long long)(HTTP_STATUS_502_BAD_GATEWAY) == 37ULL,
              "HTTP_STATUS_502_BAD_GATEWAY");
static_assert((unsigned long long)(HTTP_STATUS_503_SERVICE_UNAVAILABLE) == 38ULL,
              "HTTP_STATUS_503_SERVICE_UNAVAILABLE");
static_assert((unsigned long long)(HTTP_STATUS_504_GATEWAY_TIME_OUT) == 39ULL,
              "HTTP_STATUS_504_GATEWAY_TIME_OUT");
static_assert((unsigned long long)(HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED) == 40ULL,
              "HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED");
// 308 comes after 505 and not after 307. The values are thus not sorted by status number, and a
// test for "redirect" by a range from 10 to 16 would miss this one.
static_assert((unsigned long long)(HTTP_STATUS_308_PERMANENT_REDIRECT) == 41ULL,
              "HTTP_STATUS_308_PERMANENT_REDIRECT");
// The TCP states begin with Closed at 0, so a zeroed state variable reads as closed.
static_assert((unsigned long long)(Tcp4StateClosed) == 0ULL, "Tcp4StateClosed");
static_assert((unsigned long long)(Tcp4StateListen) == 1ULL, "Tcp4StateListen");
static_assert((unsigned long long)(Tcp4StateSynSent) == 2ULL, "Tcp4StateSynSent");
static_assert((unsigned long long)(Tcp4StateSynReceived) == 3ULL, "Tcp4StateSynReceived");
// Comparing states by size is risky: values above 4 include both closing states and CloseWait, in
// which the peer has closed but this side may still send.
static_assert((unsigned long long)(Tcp4StateEstablished) == 4ULL, "Tcp4StateEstablished");
static_assert((unsigned long long)(Tcp4StateFinWait1) == 5ULL, "Tcp4StateFinWait1");
static_assert((unsigned long long)(Tcp4StateFinWait2) == 6ULL, "Tcp4StateFinWait2");
static_assert((unsigned long long)(Tcp4StateClosing) == 7ULL, "Tcp4StateClosing");
static_assert((unsigned long long)(Tcp4StateTimeWait) == 8ULL, "Tcp4StateTimeWait");
static_assert((unsigned long long)(Tcp4StateCloseWait) == 9ULL, "Tcp4StateCloseWait");
static_assert((unsigned long long)(Tcp4StateLastAck) == 10ULL, "Tcp4StateLastAck");
// The IPv6 states have the same numbers as the IPv4 ones up to LastAck at 10. Both sets are
// pinned, so code that handles a state from either version as a plain number keeps working.
static_assert((unsigned long long)(Tcp6StateClosed) == 0ULL, "Tcp6StateClosed");
static_assert((unsigned long long)(Tcp6StateListen) == 1ULL, "Tcp6StateListen");
static_assert((unsigned long long)(Tcp6StateSynSent) == 2ULL, "Tcp6StateSynSent");
static_assert((unsigned long long)(Tcp6StateSynReceived) == 3ULL, "Tcp6StateSynReceived");
static_assert((unsigned long long)(Tcp6StateEstablished) == 4ULL, "Tcp6StateEstablished");
static_assert((unsigned long long)(Tcp6StateFinWait1) == 5ULL, "Tcp6StateFinWait1");
static_assert((unsigned long long)(Tcp6StateFinWait2) == 6ULL, "Tcp6StateFinWait2");
static_assert((unsigned long long)(Tcp6StateClosing) == 7ULL, "Tcp6StateClosing");
static_assert((unsigned long long)(Tcp6StateTimeWait) == 8ULL, "Tcp6StateTimeWait");
static_assert((unsigned long long)(Tcp6StateCloseWait) == 9ULL, "Tcp6StateCloseWait");
static_assert((unsigned long long)(Tcp6StateLastAck) == 10ULL, "Tcp6StateLastAck");
// These numbers select what SetData and GetData of the IPv4 configuration act on. A wrong one
// would not fail to compile; it would ask for another kind of data.
static_assert((unsigned long long)(Ip4Config2DataTypeInterfaceInfo) == 0ULL,
              "Ip4Config2DataTypeInterfaceInfo");
static_assert((unsigned long long)(Ip4Config2DataTypePolicy) == 1ULL, "Ip4Config2DataTypePolicy");
static_assert((unsigned long long)(Ip4Config2DataTypeManualAddress) == 2ULL,
              "Ip4Config2DataTypeManualAddress");
static_assert((unsigned long long)(Ip4Config2DataTypeGateway) == 3ULL, "Ip4Config2DataTypeGateway");
// The DNS server list is 4 for IPv4 and 6 for IPv6, where types 1 and 3 were put in between.
static_assert((unsigned long long)(Ip4Config2DataTypeDnsServer) == 4ULL,
              "Ip4Config2DataTypeDnsServer");
static_assert((unsigned long long)(Ip4Config2DataTypeMaximum) == 5ULL, "Ip4Config2DataTypeMaximum");
static_assert((unsigned long long)(Ip4Config2PolicyStatic) == 0ULL, "Ip4Config2PolicyStatic");
// The value 1 lets the interface obtain its address by DHCP, and 0 keeps the static one. The IPv6
// policies follow the same pattern, manual 0 and automatic 1.
static_assert((unsigned long long)(Ip4Config2PolicyDhcp) == 1ULL, "Ip4Config2PolicyDhcp");
static_assert((unsigned long long)(Ip4Config2PolicyMax) == 2ULL, "Ip4Config2PolicyMax");
static_assert((unsigned long long)(Ip6ConfigDataTypeInterfaceInfo) == 0ULL,
              "Ip6ConfigDataTypeInterfaceInfo");
// The alternative interface ID takes number 1 here, so the policy, which is 1 for IPv4, is 2.
// Using an IPv4 constant in an IPv6 call would name the wrong item.
static_assert((unsigned long long)(Ip6ConfigDataTypeAltInterfaceId) == 1ULL,
              "Ip6ConfigDataTypeAltInterfaceId");
static_assert((unsigned long long)(Ip6ConfigDataTypePolicy) == 2ULL, "Ip6ConfigDataTypePolicy");
static_assert((unsigned long long)(Ip6ConfigDataTypeDupAddrDetectTransmits) == 3ULL,
              "Ip6ConfigDataTypeDupAddrDetectTransmits");
static_assert((unsigned long long)(Ip6ConfigDataTypeManualAddress) == 4ULL,
              "Ip6ConfigDataTypeManualAddress");
static_assert((unsigned long long)(Ip6ConfigDataTypeGateway) == 5ULL, "Ip6ConfigDataTypeGateway");
static_assert((unsigned long long)(Ip6ConfigDataTypeDnsServer) == 6ULL,
              "Ip6ConfigDataTypeDnsServer");
// Seven types, numbered 0 to 6, against five for IPv4. The end marker is not a valid type itself.
static_assert((unsigned long long)(Ip6ConfigDataTypeMaximum) == 7ULL, "Ip6ConfigDataTypeMaximum");
static_assert((unsigned long long)(Ip6ConfigPolicyManual) == 0ULL, "Ip6ConfigPolicyManual");
static_assert((unsigned long long)(Ip6ConfigPolicyAutomatic) == 1ULL, "Ip6ConfigPolicyAutomatic");
// The session data types tell the TLS protocol what a buffer contains. Since the buffer is passed
// untyped, the number is the only thing that gives it a meaning.
static_assert((unsigned long long)(EfiTlsVersion) == 0ULL, "EfiTlsVersion");
static_assert((unsigned long long)(EfiTlsConnectionEnd) == 1ULL, "EfiTlsConnectionEnd");
static_assert((unsigned long long)(EfiTlsCipherList) == 2ULL, "EfiTlsCipherList");
static_assert((unsigned long long)(EfiTlsCompressionMethod) == 3ULL, "EfiTlsCompressionMethod");
static_assert((unsigned long long)(EfiTlsExtensionData) == 4ULL, "EfiTlsExtensionData");
static_assert((unsigned long long)(EfiTlsVerifyMethod) == 5ULL, "EfiTlsVerifyMethod");
static_assert((unsigned long long)(EfiTlsSessionID) == 6ULL, "EfiTlsSessionID");
static_assert((unsigned long long)(EfiTlsSessionState) == 7ULL, "EfiTlsSessionState");
static_assert((unsigned long long)(EfiTlsClientRandom) == 8ULL, "EfiTlsClientRandom");
static_assert((unsigned long long)(EfiTlsServerRandom) == 9ULL, "EfiTlsServerRandom");
static_assert((unsigned long long)(EfiTlsKeyMaterial) == 10ULL, "EfiTlsKeyMaterial");
// The host check is the last usable type, 11, and goes with the packed EFI_TLS_VERIFY_HOST
// structure asserted above.
static_assert((unsigned long long)(EfiTlsVerifyHost) == 11ULL, "EfiTlsVerifyHost");
static_assert((unsigned long long)(EfiTlsSessionDataTypeMaximum) == 12ULL,
              "EfiTlsSessionDataTypeMaximum");
// Client is 0 and server is 1, so a zeroed connection end means client.
static_assert((unsigned long long)(EfiTlsClient) == 0ULL, "EfiTlsClient");
static_assert((unsigned long long)(EfiTlsServer) == 1ULL, "EfiTlsServer");
// The verify values are bits that can be combined, apart from this one, which is the absence of
// all of them. Testing for it with a bitwise AND would never succeed; it has to be compared for
// equality.
static_assert((unsigned long long)(EFI_TLS_VERIFY_NONE) == 0ULL, "EFI_TLS_VERIFY_NONE");
static_assert((unsigned long long)(EFI_TLS_VERIFY_PEER) == 1ULL, "EFI_TLS_VERIFY_PEER");
// From here the values double instead of counting up: 1, 2, 4. Peer verification that also insists
// on a certificate is 1 | 2 = 3, a sum that has no enumerator of its own.
static_assert((unsigned long long)(EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT) == 2ULL,
              "EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT");
static_assert((unsigned long long)(EFI_TLS_VERIFY_CLIENT_ONCE) == 4ULL,
              "EFI_TLS_VERIFY_CLIENT_ONCE");
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_NONE) == 0ULL, "EFI_TLS_VERIFY_FLAG_NONE");
// The host flags are bits as well, from 1 to 32. No wildcards together with always checking the
// subject is 2 | 1 = 3.
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_ALWAYS_CHECK_SUBJECT) == 1ULL,
              "EFI_TLS_VERIFY_FLAG_ALWAYS_CHECK_SUBJECT");
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_NO_WILDCARDS) == 2ULL,
              "EFI_TLS_VERIFY_FLAG_NO_WILDCARDS");
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_NO_PARTIAL_WILDCARDS) == 4ULL,
              "EFI_TLS_VERIFY_FLAG_NO_PARTIAL_WILDCARDS");
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_MULTI_LABEL_WILDCARDS) == 8ULL,
              "EFI_TLS_VERIFY_FLAG_MULTI_LABEL_WILDCARDS");
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_SINGLE_LABEL_SUBDOMAINS) == 16ULL,
              "EFI_TLS_VERIFY_FLAG_SINGLE_LABEL_SUBDOMAINS");
// Never checking the subject is the highest flag, 32, and the opposite of flag 1. All six together
// give 63, well within the 32-bit field that carries them.
static_assert((unsigned long long)(EFI_TLS_VERIFY_FLAG_NEVER_CHECK_SUBJECT) == 32ULL,
              "EFI_TLS_VERIFY_FLAG_NEVER_CHECK_SUBJECT");
// A fresh session is 0, and the values then follow the life of a session: handshake, data,
// closing, error.
static_assert((unsigned long long)(EfiTlsSessionNotStarted) == 0ULL, "EfiTlsSessionNotStarted");
static_assert((unsigned long long)(EfiTlsSessionHandShaking) == 1ULL, "EfiTlsSessionHandShaking");
// Application data belongs to this state. The comparison has to be for equality, because closing
// and error have higher numbers.
static_assert((unsigned long long)(EfiTlsSessionDataTransferring) == 2ULL,
              "EfiTlsSessionDataTransferring");
static_assert((unsigned long long)(EfiTlsSessionClosing) == 3ULL, "EfiTlsSessionClosing");
static_assert((unsigned long long)(EfiTlsSessionError) == 4ULL, "EfiTlsSessionError");
static_assert((unsigned long long)(EfiTlsSessionStateMaximum) == 5ULL, "EfiTlsSessionStateMaximum");
// The two directions for ProcessPacket. Swapped values would still be accepted by the compiler,
// and outgoing data would be treated as incoming.
static_assert((unsigned long long)(EfiTlsEncrypt) == 0ULL, "EfiTlsEncrypt");
static_assert((unsigned long long)(EfiTlsDecrypt) == 1ULL, "EfiTlsDecrypt");
static_assert((unsigned long long)(EfiTlsConfigDataTypeHostPublicCert) == 0ULL,
              "EfiTlsConfigDataTypeHostPublicCert");
static_assert((unsigned long long)(EfiTlsConfigDataTypeHostPrivateKey) == 1ULL,
              "EfiTlsConfigDataTypeHostPrivateKey");
// The CA certificate type is 2, after the host's own certificate and key. Passing 0 instead would
// hand the same bytes over as the host's certificate.
static_assert((unsigned long long)(EfiTlsConfigDataTypeCACertificate) == 2ULL,
              "EfiTlsConfigDataTypeCACertificate");
static_assert((unsigned long long)(EfiTlsConfigDataTypeCertRevocationList) == 3ULL,
              "EfiTlsConfigDataTypeCertRevocationList");
static_assert((unsigned long long)(EfiTlsConfigDataTypeMaximum) == 4ULL,
              "EfiTlsConfigDataTypeMaximum");
// Success is the all-zero value. Warnings are non-zero with the high bit clear, so "not equal to
// success" and "is an error" are different questions.
static_assert(EFI_SUCCESS == 0x0000000000000000ULL, "EFI_SUCCESS");
// Errors carry bit 63 and a code in the low bits. Read as a signed 64-bit number they are
// negative, which makes the test for an error a simple sign test.
static_assert(EFI_LOAD_ERROR == 0x8000000000000001ULL, "EFI_LOAD_ERROR");
static_assert(EFI_INVALID_PARAMETER == 0x8000000000000002ULL, "EFI_INVALID_PARAMETER");
static_assert(EFI_UNSUPPORTED == 0x8000000000000003ULL, "EFI_UNSUPPORTED");
static_assert(EFI_BAD_BUFFER_SIZE == 0x8000000000000004ULL, "EFI_BAD_BUFFER_SIZE");
static_assert(EFI_BUFFER_TOO_SMALL == 0x8000000000000005ULL, "EFI_BUFFER_TOO_SMALL");
static_assert(EFI_NOT_READY == 0x8000000000000006ULL, "EFI_NOT_READY");
static_assert(EFI_DEVICE_ERROR == 0x8000000000000007ULL, "EFI_DEVICE_ERROR");
static_assert(EFI_WRITE_PROTECTED == 0x8000000000000008ULL, "EFI_WRITE_PROTECTED");
static_assert(EFI_OUT_OF_RESOURCES == 0x8000000000000009ULL, "EFI_OUT_OF_RESOURCES");
// The numbers are written in hexadecimal, so the code after 9 is 0xa: volume corrupted is 10 and
// access denied, at 0xf, is 15.
static_assert(EFI_VOLUME_CORRUPTED == 0x800000000000000aULL, "EFI_VOLUME_CORRUPTED");
static_assert(EFI_VOLUME_FULL == 0x800000000000000bULL, "EFI_VOLUME_FULL");
static_assert(EFI_NO_MEDIA == 0x800000000000000cULL, "EFI_NO_MEDIA");
static_assert(EFI_MEDIA_CHANGED == 0x800000000000000dULL, "EFI_MEDIA_CHANGED");
static_assert(EFI_NOT_FOUND == 0x800000000000000eULL, "EFI_NOT_FOUND");
static_assert(EFI_ACCESS_DENIED == 0x800000000000000fULL, "EFI_ACCESS_DENIED");
static_assert(EFI_NO_RESPONSE == 0x8000000000000010ULL, "EFI_NO_RESPONSE");
static_assert(EFI_NO_MAPPING == 0x8000000000000011ULL, "EFI_NO_MAPPING");
static_assert(EFI_TIMEOUT == 0x8000000000000012ULL, "EFI_TIMEOUT");
static_assert(EFI_NOT_STARTED == 0x8000000000000013ULL, "EFI_NOT_STARTED");
// 0x14 is code 20. It is an error by its high bit although it only says that nothing was left to
// do, so a caller of Start has to single it out if it wants to treat it as success.
static_assert(EFI_ALREADY_STARTED == 0x8000000000000014ULL, "EFI_ALREADY_STARTED");
static_assert(EFI_ABORTED == 0x8000000000000015ULL, "EFI_ABORTED");
static_assert(EFI_ICMP_ERROR == 0x8000000000000016ULL, "EFI_ICMP_ERROR");
static_assert(EFI_TFTP_ERROR == 0x8000000000000017ULL, "EFI_TFTP_ERROR");
static_assert(EFI_PROTOCOL_ERROR == 0x8000000000000018ULL, "EFI_PROTOCOL_ERROR");
static_assert(EFI_INCOMPATIBLE_VERSION == 0x8000000000000019ULL, "EFI_INCOMPATIBLE_VERSION");
static_assert(EFI_SECURITY_VIOLATION == 0x800000000000001aULL, "EFI_SECURITY_VIOLATION");
static_assert(EFI_CRC_ERROR == 0x800000000000001bULL, "EFI_CRC_ERROR");
static_assert(EFI_END_OF_MEDIA == 0x800000000000001cULL, "EFI_END_OF_MEDIA");
// The codes jump from 0x1c to 0x1f. The two values in between have no constant here, so a table of
// names indexed by code needs room for them.
static_assert(EFI_END_OF_FILE == 0x800000000000001fULL, "EFI_END_OF_FILE");
static_assert(EFI_INVALID_LANGUAGE == 0x8000000000000020ULL, "EFI_INVALID_LANGUAGE");
static_assert(EFI_COMPROMISED_DATA == 0x8000000000000021ULL, "EFI_COMPROMISED_DATA");
static_assert(EFI_IP_ADDRESS_CONFLICT == 0x8000000000000022ULL, "EFI_IP_ADDRESS_CONFLICT");
static_assert(EFI_HTTP_ERROR == 0x8000000000000023ULL, "EFI_HTTP_ERROR");
// The network errors start again at 0x64, which is 100, and run to 0x6a, which is 106. Nothing is
// defined between 0x23 and 0x64.
static_assert(EFI_NETWORK_UNREACHABLE == 0x8000000000000064ULL, "EFI_NETWORK_UNREACHABLE");
static_assert(EFI_HOST_UNREACHABLE == 0x8000000000000065ULL, "EFI_HOST_UNREACHABLE");
static_assert(EFI_PROTOCOL_UNREACHABLE == 0x8000000000000066ULL, "EFI_PROTOCOL_UNREACHABLE");
static_assert(EFI_PORT_UNREACHABLE == 0x8000000000000067ULL, "EFI_PORT_UNREACHABLE");
// A peer that closes its side is reported as an error code too, 0x68, next to the reset at 0x69.
// The two need separate handling, since an orderly close can be the normal end of a message.
static_assert(EFI_CONNECTION_FIN == 0x8000000000000068ULL, "EFI_CONNECTION_FIN");
static_assert(EFI_CONNECTION_RESET == 0x8000000000000069ULL, "EFI_CONNECTION_RESET");
static_assert(EFI_CONNECTION_REFUSED == 0x800000000000006aULL, "EFI_CONNECTION_REFUSED");
// Warning 1 and error 1 share the low bits and differ only in bit 63. Cutting a status down to 32
// bits would make EFI_LOAD_ERROR look like this warning.
static_assert(EFI_WARN_UNKNOWN_GLYPH == 0x0000000000000001ULL, "EFI_WARN_UNKNOWN_GLYPH");
static_assert(EFI_WARN_DELETE_FAILURE == 0x0000000000000002ULL, "EFI_WARN_DELETE_FAILURE");
static_assert(EFI_WARN_WRITE_FAILURE == 0x0000000000000003ULL, "EFI_WARN_WRITE_FAILURE");
// Buffer too small exists twice: as warning 4 here and as error 0x8000000000000005 above. The low
// codes differ, so one cannot be derived from the other by setting the high bit.
static_assert(EFI_WARN_BUFFER_TOO_SMALL == 0x0000000000000004ULL, "EFI_WARN_BUFFER_TOO_SMALL");
static_assert(EFI_WARN_STALE_DATA == 0x0000000000000005ULL, "EFI_WARN_STALE_DATA");
static_assert(EFI_WARN_FILE_SYSTEM == 0x0000000000000006ULL, "EFI_WARN_FILE_SYSTEM");
static_assert(EFI_WARN_RESET_REQUIRED == 0x0000000000000007ULL, "EFI_WARN_RESET_REQUIRED");

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
// Counts mismatches over all calls of chk; the test reads it once at the end.
static int fails = 0;
// Writes a GUID in its 8-4-4-4-12 text form and compares that with the expected text. A mismatch
// is printed and counted but does not end the test, so a single run lists all the wrong ones.
static void chk(const char *n, EFI_GUID *g, const char *s) {
  // 32 hex digits, 4 hyphens and the terminating zero need 37 bytes, so 40 are enough and snprintf
  // never has to cut the text.
  char b[40];
  // The first three groups are printed as integers and the rest as single bytes. Dumping the 16
  // bytes in memory order would not do on a little-endian machine: 5B1B31A1 would come out as
  // A1311B5B. The zero padding matters too, as some groups begin with zeros.
  snprintf(b, 40, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g->Data1, g->Data2, g->Data3,
           g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5],
           g->Data4[6], g->Data4[7]);
  // strcasecmp returns 0 for equal texts, so the branch is taken on a difference. Upper or lower
  // case in the expected text makes no difference.
  if (strcasecmp(b, s)) {
    // Prints the label, the text as built and the text as expected, in that order.
    printf("MISMATCH %s %s %s\n", n, b, s);
    fails++;
  }
}
// Checks the value of a GUID twice: the global variable, which code passes by address, and the
// macro, which code uses to initialise its own copies. They are separate definitions, so one can
// be wrong while the other is right.
TEST(EfiDefinitions, GuidsMatchTheirTextForm) {
  chk("gEfiLoadedImageProtocolGuid", &gEfiLoadedImageProtocolGuid,
      "5B1B31A1-9562-11D2-8E3F-00A0C969723B");
  {
    // The macro is used to initialise a local because chk needs an address. The surrounding braces
    // end its scope, so the name can be used again for the next GUID.
    EFI_GUID t = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    chk("EFI_LOADED_IMAGE_PROTOCOL_GUID", &t, "5B1B31A1-9562-11D2-8E3F-00A0C969723B");
  }
  chk("gEfiDriverBindingProtocolGuid", &gEfiDriverBindingProtocolGuid,
      "18A031AB-B443-4D1A-A5C0-0C09261E9F71");
  {
    EFI_GUID t = EFI_DRIVER_BINDING_PROTOCOL_GUID;
    chk("EFI_DRIVER_BINDING_PROTOCOL_GUID", &t, "18A031AB-B443-4D1A-A5C0-0C09261E9F71");
  }
  chk("gEfiComponentName2ProtocolGuid", &gEfiComponentName2ProtocolGuid,
      "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14");
  {
    EFI_GUID t = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
    chk("EFI_COMPONENT_NAME2_PROTOCOL_GUID", &t, "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14");
  }
  // The label is what identifies a failing entry in the output, so a new check needs its own label
  // and the same text in both of its calls.
  chk("gEfiComponentNameProtocolGuid", &gEfiComponentNameProtocolGuid,
      "107A772C-D5E1-11D4-9A46-0090273FC14D");
  {
    EFI_GUID t = EFI_COMPONENT_NAME_PROTOCOL_GUID;
    chk("EFI_COMPONENT_NAME_PROTOCOL_GUID", &t, "107A772C-D5E1-11D4-9A46-0090273FC14D");
  }
  chk("gEfiSimpleTextOutProtocolGuid", &gEfiSimpleTextOutProtocolGuid,
      "387477C2-69C7-11D2-8E39-00A0C969723B");
  {
    EFI_GUID t = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
    chk("EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID", &t, "387477C2-69C7-11D2-8E39-00A0C969723B");
  }
  // The service binding GUID finds the object that makes HTTP children; the protocol GUID in the
  // next pair finds the HTTP interface on such a child. Mixing them up would return a table with
  // other functions behind the same untyped pointer.
  chk("gEfiHttpServiceBindingProtocolGuid", &gEfiHttpServiceBindingProtocolGuid,
      "BDC8E6AF-D9BC-4379-A72A-E0C4E75DAE1C");
  {
    EFI_GUID t = EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID;
    chk("EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID", &t, "BDC8E6AF-D9BC-4379-A72A-E0C4E75DAE1C");
  }
  chk("gEfiHttpProtocolGuid", &gEfiHttpProtocolGuid, "7A59B29B-910B-4171-8242-A85A0DF25B5B");
  {
    EFI_GUID t = EFI_HTTP_PROTOCOL_GUID;
    chk("EFI_HTTP_PROTOCOL_GUID", &t, "7A59B29B-910B-4171-8242-A85A0DF25B5B");
  }
  chk("gEfiHttpUtilitiesProtocolGuid", &gEfiHttpUtilitiesProtocolGuid,
      "3E35C163-4074-45DD-431E-23989DD86B32");
  {
    EFI_GUID t = EFI_HTTP_UTILITIES_PROTOCOL_GUID;
    chk("EFI_HTTP_UTILITIES_PROTOCOL_GUID", &t, "3E35C163-4074-45DD-431E-23989DD86B32");
  }
  // This text begins with two zeros. It matches only because the first group is printed with a
  // fixed width of eight digits.
  chk("gEfiTcp4ServiceBindingProtocolGuid", &gEfiTcp4ServiceBindingProtocolGuid,
      "00720665-67EB-4A99-BAF7-D3C33A1C7CC9");
  {
    EFI_GUID t = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
    chk("EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID", &t, "00720665-67EB-4A99-BAF7-D3C33A1C7CC9");
  }
  chk("gEfiTcp4ProtocolGuid", &gEfiTcp4ProtocolGuid, "65530BC7-A359-410F-B010-5AADC7EC2B62");
  {
    EFI_GUID t = EFI_TCP4_PROTOCOL_GUID;
    chk("EFI_TCP4_PROTOCOL_GUID", &t, "65530BC7-A359-410F-B010-5AADC7EC2B62");
  }
  // The TCP6 GUIDs share nothing with the TCP4 ones, so they cannot be derived from each other and
  // have to be checked in full.
  chk("gEfiTcp6ServiceBindingProtocolGuid", &gEfiTcp6ServiceBindingProtocolGuid,
      "EC20EB79-6C1A-4664-9A0D-D2E4CC16D664");
  {
    EFI_GUID t = EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID;
    chk("EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID", &t, "EC20EB79-6C1A-4664-9A0D-D2E4CC16D664");
  }
  chk("gEfiTcp6ProtocolGuid", &gEfiTcp6ProtocolGuid, "46E44855-BD60-4AB7-AB0D-A679B9447D77");
  {
    EFI_GUID t = EFI_TCP6_PROTOCOL_GUID;
    chk("EFI_TCP6_PROTOCOL_GUID", &t, "46E44855-BD60-4AB7-AB0D-A679B9447D77");
  }
  // The IPv4 configuration interface is named Config2 while the IPv6 one below is plain Config.
  // The two tables have the same layout, so a swapped GUID would go unnoticed by the compiler.
  chk("gEfiIp4Config2ProtocolGuid", &gEfiIp4Config2ProtocolGuid,
      "5B446ED1-E30B-4FAA-871A-3654ECA36080");
  {
    EFI_GUID t = EFI_IP4_CONFIG2_PROTOCOL_GUID;
    chk("EFI_IP4_CONFIG2_PROTOCOL_GUID", &t, "5B446ED1-E30B-4FAA-871A-3654ECA36080");
  }
  chk("gEfiIp6ConfigProtocolGuid", &gEfiIp6ConfigProtocolGuid,
      "937FE521-95AE-4D1A-8929-48BCD90AD31A");
  {
    EFI_GUID t = EFI_IP6_CONFIG_PROTOCOL_GUID;
    chk("EFI_IP6_CONFIG_PROTOCOL_GUID", &t, "937FE521-95AE-4D1A-8929-48BCD90AD31A");
  }
  chk("gEfiDns4ServiceBindingProtocolGuid", &gEfiDns4ServiceBindingProtocolGuid,
      "B625B186-E063-44F7-8905-6A74DC6F52B4");
  {
    EFI_GUID t = EFI_DNS4_SERVICE_BINDING_PROTOCOL_GUID;
    chk("EFI_DNS4_SERVICE_BINDING_PROTOCOL_GUID", &t, "B625B186-E063-44F7-8905-6A74DC6F52B4");
  }
  chk("gEfiDns4ProtocolGuid", &gEfiDns4ProtocolGuid, "AE3D28CC-E05B-4FA1-A011-7EB55A3F1401");
  {
    EFI_GUID t = EFI_DNS4_PROTOCOL_GUID;
    chk("EFI_DNS4_PROTOCOL_GUID", &t, "AE3D28CC-E05B-4FA1-A011-7EB55A3F1401");
  }
  // The DNS6 pair has the same table layouts as the DNS4 pair, but takes other configuration
  // structures. The GUIDs are what keeps a caller from passing the wrong one.
  chk("gEfiDns6ServiceBindingProtocolGuid", &gEfiDns6ServiceBindingProtocolGuid,
      "7F1647C8-B76E-44B2-A565-F70FF19CD19E");
  {
    EFI_GUID t = EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID;
    chk("EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID", &t, "7F1647C8-B76E-44B2-A565-F70FF19CD19E");
  }
  chk("gEfiDns6ProtocolGuid", &gEfiDns6ProtocolGuid, "CA37BC1F-A327-4AE9-828A-8C40D8506A17");
  {
    EFI_GUID t = EFI_DNS6_PROTOCOL_GUID;
    chk("EFI_DNS6_PROTOCOL_GUID", &t, "CA37BC1F-A327-4AE9-828A-8C40D8506A17");
  }
  chk("gEfiTlsServiceBindingProtocolGuid", &gEfiTlsServiceBindingProtocolGuid,
      "952CB795-FF36-48CF-A249-4DF486D6AB8D");
  {
    EFI_GUID t = EFI_TLS_SERVICE_BINDING_PROTOCOL_GUID;
    chk("EFI_TLS_SERVICE_BINDING_PROTOCOL_GUID", &t, "952CB795-FF36-48CF-A249-4DF486D6AB8D");
  }
  chk("gEfiTlsProtocolGuid", &gEfiTlsProtocolGuid, "00CA959F-6CFA-4DB1-95BC-E46C47514390");
  {
    EFI_GUID t = EFI_TLS_PROTOCOL_GUID;
    chk("EFI_TLS_PROTOCOL_GUID", &t, "00CA959F-6CFA-4DB1-95BC-E46C47514390");
  }
  // Configuration has a GUID of its own, apart from the TLS protocol: certificates go through this
  // interface, session data through the other.
  chk("gEfiTlsConfigurationProtocolGuid", &gEfiTlsConfigurationProtocolGuid,
      "1682FE44-BD7A-4407-B7C7-DCA37CA3922D");
  {
    EFI_GUID t = EFI_TLS_CONFIGURATION_PROTOCOL_GUID;
    chk("EFI_TLS_CONFIGURATION_PROTOCOL_GUID", &t, "1682FE44-BD7A-4407-B7C7-DCA37CA3922D");
  }
  // Names a kind of signature and not a protocol. It is compared with SignatureType in a signature
  // list, so a wrong value would make certificates look like an unknown type.
  chk("gEfiCertX509Guid", &gEfiCertX509Guid, "A5C059A1-94E4-4AA7-87B5-AB155C2BF072");
  {
    EFI_GUID t = EFI_CERT_X509_GUID;
    chk("EFI_CERT_X509_GUID", &t, "A5C059A1-94E4-4AA7-87B5-AB155C2BF072");
  }
  // Variables are found by name and vendor GUID together. With a wrong GUID the lookup would
  // report a missing variable instead of an error that points here.
  chk("gEfiGlobalVariableGuid", &gEfiGlobalVariableGuid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  {
    EFI_GUID t = EFI_GLOBAL_VARIABLE;
    chk("EFI_GLOBAL_VARIABLE", &t, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  }
  chk("gEfiPcdProtocolGuid", &gEfiPcdProtocolGuid, "13A3F0F6-264A-3EF0-F2E0-DEC512342F34");
  {
    EFI_GUID t = EFI_PCD_PROTOCOL_GUID;
    chk("EFI_PCD_PROTOCOL_GUID", &t, "13A3F0F6-264A-3EF0-F2E0-DEC512342F34");
  }
  // Not only the UEFI GUIDs are covered: this interface and the platform values below get the same
  // double check of variable and macro.
  chk("gDeferredCallProtocolGuid", &gDeferredCallProtocolGuid,
      "480F8AE9-0C46-4AA9-BC89-DB9FBA619806");
  {
    EFI_GUID t = DEFERRED_CALL_PROTOCOL_GUID;
    chk("DeferredCallProtocolGuid", &t, "480F8AE9-0C46-4AA9-BC89-DB9FBA619806");
  }
  // Another vendor GUID for a variable. Both places that read and write that variable have to
  // agree on all 16 bytes.
  chk("gHttpTlsCipherListVariableGuid", &gHttpTlsCipherListVariableGuid,
      "46DDB415-5244-49C7-9374-F0E298E7D386");
  {
    EFI_GUID t = HTTP_TLS_CIPHER_LIST_VARIABLE_GUID;
    chk("HttpTlsCipherListVariableGuid", &t, "46DDB415-5244-49C7-9374-F0E298E7D386");
  }
  chk("gEfiTlsCaCertificateGuid", &gEfiTlsCaCertificateGuid,
      "FD2340D0-3DAB-4349-A6C7-3B4F12B48EAE");
  {
    EFI_GUID t = EFI_TLS_CA_CERTIFICATE_GUID;
    chk("EFI_TLS_CA_CERTIFICATE_GUID", &t, "FD2340D0-3DAB-4349-A6C7-3B4F12B48EAE");
  }
  // A token number has a meaning only within its token space, so this GUID has to go with the
  // number in a lookup.
  chk("gPlatformPcdTokenSpaceGuid", &gPlatformPcdTokenSpaceGuid,
      "40E064B2-0AE0-48B1-A07D-F8CF1E1A2310");
  {
    EFI_GUID t = PLATFORM_PCD_TOKEN_SPACE_GUID;
    chk("PLATFORM_PCD_TOKEN_SPACE_GUID", &t, "40E064B2-0AE0-48B1-A07D-F8CF1E1A2310");
  }
  // The only assertion of the test. The value reported on failure is the number of mismatches, so
  // a GUID that is wrong in both its variable and its macro counts as 2.
  EXPECT_EQ(fails, 0);
}
