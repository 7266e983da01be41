// The EFI_BOOT_SERVICES table: EFIAPI functions that find the booted
// firmware and hand over to its parts. Members the host does not provide
// return EFI_UNSUPPORTED.

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/enum_value.h"
#include "host/firmware.h"
#include "host/image_services.h"

namespace tessaro::host {

namespace {

// Longest list the variadic install and uninstall read; a caller that
// forgot the terminating null would otherwise have us read the stack.
constexpr size_t kMostVariadicPairs = 64;

// Declares F in the calling function and leaves that function with Failure when no firmware is
// current. It expands to several statements, so it has to stand on its own in a function body, not
// as the unbraced body of an if. Failure is a parameter because not every service returns a
// status.
#define TESSARO_FIRMWARE_OR(Failure)                                                               \
  Firmware *F = Firmware::Current();                                                               \
  if (F == nullptr) {                                                                              \
    return Failure;                                                                                \
  }

// ---- task priority ----

EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) {
  // RaiseTPL returns the previous level and has no way to report an error, so without a firmware
  // it answers with the application level.
  TESSARO_FIRMWARE_OR(TPL_APPLICATION);
  return F->events().Raise(NewTpl);
}

// There is no return value to carry a failure, so the call is silently dropped when no firmware is
// current. This is why the macro is not used here.
VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl) {
  if (Firmware *F = Firmware::Current()) {
    F->events().Restore(OldTpl);
  }
}

// ---- memory ----

EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                     UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  // The usual shape of these functions: find the firmware, give CheckTpl the service's name and a
  // task priority level, then hand over. Memory, protocol and event creation services pass
  // TPL_NOTIFY; those that load, start, unload, connect or disconnect pass TPL_CALLBACK.
  F->CheckTpl("AllocatePages", TPL_NOTIFY);
  // The enum arguments come from the caller and may hold values outside their enumerators, so they
  // travel on as raw numbers and are not judged here.
  return F->pool().AllocatePages(RawEnum(Type), RawEnum(MemoryType), Pages, Memory);
}

EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("FreePages", TPL_NOTIFY);
  return F->pool().FreePages(Memory, Pages);
}

// Takes no part in the firmware lookup: the answer is the same with or without a booted firmware,
// and none of the caller's outputs are written.
EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("AllocatePool", TPL_NOTIFY);
  // The return address identifies the code that called the service. It has to be taken in this
  // function itself: inside a helper, level 0 would give an address in this file instead.
  return F->pool().Allocate(RawEnum(PoolType), Size, Buffer, __builtin_return_address(0));
}

EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("FreePool", TPL_NOTIFY);
  return F->pool().Free(Buffer, __builtin_return_address(0));
}

// ---- events and timers ----

EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID *NotifyContext, EFI_EVENT *Event) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("CreateEvent", TPL_NOTIFY);
  // CreateEvent has no event group parameter, so the group is null; CreateEventEx shares the same
  // Create and passes the caller's group.
  EFI_STATUS Status =
      F->events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
  // *Event is read only after success, when Create has stored the new event there. A failed call
  // records nothing.
  if (!EfiError(Status)) {
    F->NoteEventCreated(*Event, __builtin_return_address(0));
  }
  return Status;
}

EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl,
                                     EFI_EVENT_NOTIFY NotifyFunction, CONST VOID *NotifyContext,
                                     CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("CreateEventEx", TPL_NOTIFY);
  EFI_STATUS Status =
      F->events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  if (!EfiError(Status)) {
    F->NoteEventCreated(*Event, __builtin_return_address(0));
  }
  return Status;
}

EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  // The delay type is checked as an unsigned number before it is cast back to the enum. A caller
  // passing -1 gives 0xFFFFFFFF, which is above TimerRelative and refused by the same single
  // comparison.
  uint32_t Delay = RawEnum(Type);
  if (Delay > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  return F->events().SetTimer(Event, static_cast<EFI_TIMER_DELAY>(Delay), TriggerTime);
}

EFI_STATUS EFIAPI WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  return F->events().Wait(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  return F->events().Signal(Event);
}

EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("CloseEvent", TPL_NOTIFY);
  return F->events().Close(Event);
}

EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT Event) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  return F->events().Check(Event);
}

// ---- protocol handler services ----

EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("InstallProtocolInterface", TPL_NOTIFY);
  // Protocol is dereferenced below, so null has to be refused first. EFI_NATIVE_INTERFACE is the
  // one interface type accepted.
  if (Protocol == nullptr || RawEnum(InterfaceType) != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = F->protocols().Install(Handle, *Protocol, Interface);
  if (!EfiError(Status)) {
    // *Handle is read after Install rather than before, because a caller may pass a null handle
    // and receive the new one through it.
    F->NoteProtocolInstalled(*Handle, *Protocol, Interface, __builtin_return_address(0));
  }
  return Status;
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                  VOID *OldInterface, VOID *NewInterface) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("ReinstallProtocolInterface", TPL_NOTIFY);
  // The protocol database takes the GUID by reference here, so the null check cannot be left to
  // it.
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return F->protocols().Reinstall(Handle, *Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                  VOID *Interface) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("UninstallProtocolInterface", TPL_NOTIFY);
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return F->protocols().Uninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("HandleProtocol", TPL_NOTIFY);
  // Protocol and Interface are passed on as pointers and not dereferenced here, so checking them
  // is up to HandleProtocol. The same holds for RegisterNotify, Open, Close and Locate.
  return F->protocols().HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI ReservedThunk() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(EFI_GUID *Protocol, EFI_EVENT Event,
                                              VOID **Registration) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("RegisterProtocolNotify", TPL_NOTIFY);
  return F->protocols().RegisterNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                    VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("LocateHandle", TPL_NOTIFY);
  // A null Buffer is allowed with a size of zero, which is how a caller asks for the size it needs
  // before allocating.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // SearchType is range-checked as an unsigned number before the cast, as the delay type is in
  // SetTimer; ByProtocol is the highest value accepted.
  uint32_t Search = RawEnum(SearchType);
  if (Search > ByProtocol) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  // The last argument is the caller's room in whole handles, rounded down: with 8-byte handles, a
  // buffer of 20 bytes has room for 2.
  EFI_STATUS Status =
      F->protocols().LocateHandles(static_cast<EFI_LOCATE_SEARCH_TYPE>(Search), Protocol, SearchKey,
                                   Found, *BufferSize / sizeof(EFI_HANDLE));
  if (EfiError(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // Sizes are compared in bytes. If three 8-byte handles are found and the caller gave 20 bytes,
  // *BufferSize becomes 24 and nothing is copied, so the caller can allocate that much and call
  // again. On success it is set to the bytes used, which may be less than was offered.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePathThunk(EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI InstallConfigurationTableThunk(EFI_GUID *, VOID *) {
  return EFI_UNSUPPORTED;
}

// ---- images ----

// BootPolicy only matters to a firmware that would look for a boot file
// on a device; the host loads from the buffer or file path it is given.
EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN, EFI_HANDLE ParentImageHandle,
                                 EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                 UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("LoadImage", TPL_CALLBACK);
  // The image services take the firmware by reference, which is fine because the macro has already
  // returned if there was none.
  return BootServicesLoadImage(*F, ParentImageHandle, DevicePath, SourceBuffer, SourceSize,
                               ImageHandle);
}

EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                  CHAR16 **ExitData) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("StartImage", TPL_CALLBACK);
  return F->StartImage(ImageHandle, ExitDataSize, ExitData);
}

// Does not return when ImageHandle is the image running now.
EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                            CHAR16 *ExitData) {
  // This frame holds nothing but a plain pointer, so no destructor is missed when ExitImage does
  // not come back. Keep it free of objects that need cleaning up.
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  return F->ExitImage(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE ImageHandle) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("UnloadImage", TPL_CALLBACK);
  return F->UnloadImage(ImageHandle);
}

EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE, UINTN) {
  return EFI_UNSUPPORTED;
}

// ---- miscellaneous ----

EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64 *Count) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  // Checked before the counter is advanced, so a refused call does not use up a count.
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = F->NextMonotonicCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StallThunk(UINTN Microseconds) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  return F->events().Stall(Microseconds);
}

EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN, UINT64, UINTN, CHAR16 *) {
  return EFI_UNSUPPORTED;
}

// ---- driver support ----

EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                         BOOLEAN Recursive) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("ConnectController", TPL_CALLBACK);
  // BOOLEAN can carry any byte value from the caller; comparing with zero makes each nonzero
  // value, such as 2, count as true.
  return F->protocols().Connect(ControllerHandle, DriverImageHandle, RemainingDevicePath,
                                Recursive != 0);
}

EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE ControllerHandle,
                                            EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("DisconnectController", TPL_CALLBACK);
  return F->protocols().Disconnect(ControllerHandle, DriverImageHandle, ChildHandle);
}

// ---- open and close ----

EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                    UINT32 Attributes) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("OpenProtocol", TPL_NOTIFY);
  return F->protocols().Open(Handle, Protocol, Interface, AgentHandle, ControllerHandle,
                             Attributes);
}

EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("CloseProtocol", TPL_NOTIFY);
  return F->protocols().Close(Handle, Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                               UINTN *EntryCount) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("OpenProtocolInformation", TPL_NOTIFY);
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tells a handle that lacks the protocol, which is EFI_NOT_FOUND, from one that has it but no
  // open records, which succeeds with a count of zero.
  if (!F->protocols().HasProtocol(Handle, *Protocol)) {
    return EFI_NOT_FOUND;
  }
  std::vector<OpenRecord> Opens = F->protocols().OpenRecords(Handle, *Protocol);
  // The caller frees the buffer with FreePool, even when it lists nothing.
  size_t Size = std::max<size_t>(Opens.size(), 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  VOID *Buffer = nullptr;
  // The records are already a local copy, so only this allocation can still fail, and *EntryBuffer
  // and *EntryCount are untouched when it does.
  if (EfiError(
          F->pool().Allocate(EfiBootServicesData, Size, &Buffer, __builtin_return_address(0)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Buffer);
  for (size_t I = 0; I < Opens.size(); ++I) {
    // The initializer is positional: it relies on the entry's fields being in the order agent,
    // controller, attributes, open count.
    Entries[I] = {Opens[I].Agent, Opens[I].Controller, Opens[I].Attributes, Opens[I].OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Opens.size();
  return EFI_SUCCESS;
}

// ---- library services ----

EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                          UINTN *ProtocolBufferCount) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("ProtocolsPerHandle", TPL_NOTIFY);
  // The handle is validated before the protocol list is asked for, and both outputs must be
  // present because they are written together at the end.
  if (!F->protocols().IsHandle(Handle) || ProtocolBuffer == nullptr ||
      ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<const EFI_GUID *> Guids = F->protocols().ProtocolsOn(Handle);
  // A handle with no protocols to list gets the same error as a bad handle, which also avoids a
  // zero-sized allocation.
  if (Guids.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // The buffer holds pointers to the GUIDs, not copies of them. The caller gives back the array
  // alone with FreePool and must not free or change what its elements point to.
  VOID *Buffer = nullptr;
  if (EfiError(F->pool().Allocate(EfiBootServicesData, Guids.size() * sizeof(EFI_GUID *), &Buffer,
                                  __builtin_return_address(0)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *List = static_cast<EFI_GUID **>(Buffer);
  for (size_t I = 0; I < Guids.size(); ++I) {
    List[I] = const_cast<EFI_GUID *>(Guids[I]); // interned: valid for the whole boot
  }
  *ProtocolBuffer = List;
  *ProtocolBufferCount = Guids.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                          VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("LocateHandleBuffer", TPL_NOTIFY);
  // These two are checked on their own first because the outputs are cleared next. Every later
  // failure then leaves the caller with a count of zero and a null buffer rather than stale
  // values.
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  uint32_t Search = RawEnum(SearchType);
  if (Search > ByProtocol) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  // No capacity is passed, unlike in LocateHandle: the buffer is allocated afterwards to fit
  // whatever was found.
  EFI_STATUS Status = F->protocols().LocateHandles(static_cast<EFI_LOCATE_SEARCH_TYPE>(Search),
                                                   Protocol, SearchKey, Found);
  if (EfiError(Status)) {
    return Status;
  }
  VOID *Memory = nullptr;
  if (EfiError(F->pool().Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory,
                                  __builtin_return_address(0)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The handles are copied into pool memory because Found is gone on return, and the caller is
  // expected to release the list with FreePool.
  std::memcpy(Memory, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Memory);
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("LocateProtocol", TPL_NOTIFY);
  return F->protocols().Locate(Protocol, Registration, Interface);
}

// Reads (GUID pointer, interface pointer) pairs up to the null GUID pointer.
bool ReadPairs(__builtin_ms_va_list &Args, std::vector<ProtocolInterface> &Pairs) {
  for (;;) {
    auto *Guid = __builtin_va_arg(Args, EFI_GUID *);
    // The list ends with a single null GUID pointer and no interface after it, so the interface is
    // fetched only once the GUID is known to be there.
    if (Guid == nullptr) {
      return true;
    }
    // Tested after the terminator, so exactly 64 pairs followed by null are accepted. A 65th GUID
    // makes the function return false, with the first 64 pairs left in Pairs.
    if (Pairs.size() == kMostVariadicPairs) {
      return false;
    }
    auto *Interface = __builtin_va_arg(Args, VOID *);
    Pairs.push_back({Guid, Interface});
  }
}

// Collects all the pairs before touching the protocol database, so an unterminated list is refused
// with nothing installed. The whole list then goes to InstallMultiple in one call.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE *Handle, ...) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("InstallMultipleProtocolInterfaces", TPL_NOTIFY);
  std::vector<ProtocolInterface> Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  bool Complete = ReadPairs(Args, Pairs);
  // Ends the argument list before the first return that follows, so that each path out of the
  // function has closed it.
  __builtin_ms_va_end(Args);
  if (!Complete || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = F->protocols().InstallMultiple(Handle, Pairs);
  if (!EfiError(Status)) {
    // Recorded only once the whole call has succeeded. *Handle is by then the final handle, also
    // when the caller passed in a null one, and every pair is attributed to the same caller
    // address.
    for (const ProtocolInterface &Pair : Pairs) {
      F->NoteProtocolInstalled(*Handle, *Pair.Guid, Pair.Interface,
                               __builtin_return_address(0));
    }
  }
  return Status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...) {
  TESSARO_FIRMWARE_OR(EFI_NOT_READY);
  F->CheckTpl("UninstallMultipleProtocolInterfaces", TPL_NOTIFY);
  std::vector<ProtocolInterface> Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  bool Complete = ReadPairs(Args, Pairs);
  __builtin_ms_va_end(Args);
  // Only an overlong list is refused here; a null Handle is passed on to UninstallMultiple.
  // Nothing is recorded on this side, in contrast to the install.
  if (!Complete) {
    return EFI_INVALID_PARAMETER;
  }
  return F->protocols().UninstallMultiple(Handle, Pairs);
}

// ---- CRC and memory ----

EFI_STATUS EFIAPI CalculateCrc32Thunk(VOID *Data, UINTN DataSize, UINT32 *Crc) {
  // Needs no firmware, so it works before boot too. An empty range is an error in this service,
  // although Crc32 itself accepts one.
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemThunk(VOID *Destination, VOID *Source, UINTN Length) {
  // Skipping a zero length keeps null pointers away from memmove, which requires valid ones even
  // when nothing is copied. memmove rather than memcpy, because CopyMem allows its buffers to
  // overlap.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

// The size comes before the value here, the reverse of memset, so the two are swapped in the call
// below.
VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

#undef TESSARO_FIRMWARE_OR

} // namespace

// The common reflected CRC-32, worked out bit by bit without a table. The register starts as all
// ones and is inverted at the end, so an empty input gives 0. For the single byte 0xFF, the
// register becomes 0xFFFFFF00, the eight shifts all drop zero bits and leave 0x00FFFFFF, and the
// result is 0xFF000000.
uint32_t Crc32(const void *Data, size_t Size) {
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; ++I) {
    Crc ^= Bytes[I];
    for (int Bit = 0; Bit < 8; ++Bit) {
      // Branch-free form of "if the low bit is set, also xor the polynomial": 0 - 1 wraps to all
      // ones and keeps the constant, while 0 - 0 masks it away. The arithmetic has to stay
      // unsigned for this to be well defined.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

// Points the table's service members at the functions above. Services the host does not offer get
// a function returning EFI_UNSUPPORTED rather than a null pointer, so an image that calls one
// receives an error instead of jumping to address zero. The table header is not touched here, and
// a checksum over the table has to be computed after this has run.
void FillBootServices(EFI_BOOT_SERVICES &T) {
  T.RaiseTPL = RaiseTplThunk;
  T.RestoreTPL = RestoreTplThunk;
  T.AllocatePages = AllocatePagesThunk;
  T.FreePages = FreePagesThunk;
  T.GetMemoryMap = GetMemoryMapThunk;
  T.AllocatePool = AllocatePoolThunk;
  T.FreePool = FreePoolThunk;
  T.CreateEvent = CreateEventThunk;
  T.SetTimer = SetTimerThunk;
  T.WaitForEvent = WaitForEventThunk;
  T.SignalEvent = SignalEventThunk;
  T.CloseEvent = CloseEventThunk;
  T.CheckEvent = CheckEventThunk;
  T.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  T.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  T.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  T.HandleProtocol = HandleProtocolThunk;
  // Reserved is declared as a data pointer, hence the cast. It still leads to a callable function,
  // which answers EFI_UNSUPPORTED.
  T.Reserved = reinterpret_cast<VOID *>(&ReservedThunk);
  T.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  T.LocateHandle = LocateHandleThunk;
  T.LocateDevicePath = LocateDevicePathThunk;
  T.InstallConfigurationTable = InstallConfigurationTableThunk;
  T.LoadImage = LoadImageThunk;
  T.StartImage = StartImageThunk;
  T.Exit = ExitThunk;
  T.UnloadImage = UnloadImageThunk;
  T.ExitBootServices = ExitBootServicesThunk;
  T.GetNextMonotonicCount = GetNextMonotonicCountThunk;
  T.Stall = StallThunk;
  T.SetWatchdogTimer = SetWatchdogTimerThunk;
  T.ConnectController = ConnectControllerThunk;
  T.DisconnectController = DisconnectControllerThunk;
  T.OpenProtocol = OpenProtocolThunk;
  T.CloseProtocol = CloseProtocolThunk;
  T.OpenProtocolInformation = OpenProtocolInformationThunk;
  T.ProtocolsPerHandle = ProtocolsPerHandleThunk;
  T.LocateHandleBuffer = LocateHandleBufferThunk;
  T.LocateProtocol = LocateProtocolThunk;
  T.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  T.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
  T.CalculateCrc32 = CalculateCrc32Thunk;
  T.CopyMem = CopyMemThunk;
  T.SetMem = SetMemThunk;
  T.CreateEventEx = CreateEventExThunk;
}

} // namespace tessaro::host
