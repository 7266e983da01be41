// The EFI_RUNTIME_SERVICES table: variables over the host store; the rest
// returns EFI_UNSUPPORTED.

#include "host/enum_value.h"
#include "host/firmware.h"

namespace tessaro::host {

namespace {

// Supplies the functions behind a runtime services table, and FillRuntimeServices plugs them into
// the table it is given. Calls that read, enumerate or write variables look up the current
// Firmware each time, because these entry points carry no context argument, and they pass
// arguments and status through unchanged. Without a current Firmware they answer EFI_NOT_READY. A
// reset request is recorded as a fault on that Firmware and then returns, while the remaining
// services answer EFI_UNSUPPORTED and leave their output arguments unwritten.
EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME *, EFI_TIME_CAPABILITIES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetTimeThunk(EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetVariableThunk(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  Firmware *F = Firmware::Current();
  // EFI_NOT_READY here means that the store was never asked, so Attributes, DataSize and Data are
  // untouched.
  return F != nullptr ? F->variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data)
                      : EFI_NOT_READY;
}

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN *VariableNameSize, CHAR16 *VariableName,
                                           EFI_GUID *VendorGuid) {
  Firmware *F = Firmware::Current();
  return F != nullptr ? F->variables().GetNextName(VariableNameSize, VariableName, VendorGuid)
                      : EFI_NOT_READY;
}

EFI_STATUS EFIAPI SetVariableThunk(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                   UINTN DataSize, VOID *Data) {
  Firmware *F = Firmware::Current();
  return F != nullptr ? F->variables().Set(VariableName, VendorGuid, Attributes, DataSize, Data)
                      : EFI_NOT_READY;
}

EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32 *) {
  return EFI_UNSUPPORTED;
}

// Does return, unlike on a machine: a process cannot reset, and a test
// should see the call rather than die.
VOID EFIAPI ResetSystemThunk(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN, VOID *) {
  // With no current Firmware there is nowhere to record the call, so it returns without a trace.
  // The reset data and its size are dropped in either case.
  if (Firmware *F = Firmware::Current()) {
    F->RecordFault("ResetSystem(type " + std::to_string(RawEnum(ResetType)) + ", status " +
                   std::to_string(ResetStatus) + ") called");
  }
}

EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER **, UINTN, UINT64 *,
                                                EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32, UINT64 *, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

} // namespace

// Sets the function pointers only; the table's header stays as the caller had it. Unsupported
// services get a stub too rather than a null pointer, so callers can invoke them and read the
// status.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &T) {
  T.GetTime = GetTimeThunk;
  T.SetTime = SetTimeThunk;
  T.GetWakeupTime = GetWakeupTimeThunk;
  T.SetWakeupTime = SetWakeupTimeThunk;
  T.SetVirtualAddressMap = SetVirtualAddressMapThunk;
  T.ConvertPointer = ConvertPointerThunk;
  T.GetVariable = GetVariableThunk;
  T.GetNextVariableName = GetNextVariableNameThunk;
  T.SetVariable = SetVariableThunk;
  T.GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  T.ResetSystem = ResetSystemThunk;
  T.UpdateCapsule = UpdateCapsuleThunk;
  T.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
  T.QueryVariableInfo = QueryVariableInfoThunk;
}

} // namespace tessaro::host
