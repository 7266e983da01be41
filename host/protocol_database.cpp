// Handles, protocol interfaces, open lists and protocol notifications.

#include "host/protocol_database.h"

#include <algorithm>

#include "efi/efi_driver_binding.h"
#include "efi/efi_loaded_image.h"
#include "host/enum_value.h"
#include "host/events.h"
#include "host/firmware.h"

namespace tessaro::host {

namespace {

// Handles and registration keys are not pointers. Each is a number with a 16-bit tag on top, so a
// value can be checked without being dereferenced, and a registration key passed where a handle is
// expected is refused.
constexpr uint64_t kHandleTag = 0x4844ULL << 48;       // "HD"
constexpr uint64_t kRegistrationTag = 0x5247ULL << 48; // "RG"
constexpr uint64_t kIdMask = (1ULL << 48) - 1;

// Opens that need no Stop to be released. DisconnectUsers drops them silently before an uninstall,
// and CloseAllOpensBy removes them without counting them as owed.
constexpr UINT32 kNonDriverOpens = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;

// The id is shifted left by four, so the value looks 16-byte aligned: handle id 1 becomes
// 0x4844000000000010. An id must fit in 44 bits, or it would run into the tag.
void *TaggedValue(uint64_t Tag, uint64_t Id) {
  return reinterpret_cast<void *>(Tag | (Id << 4));
}

// Reverses TaggedValue. The result is 0 for null, for a value with another tag and for one whose
// low four bits are set, so callers can look the result up without checking the value first.
uint64_t TaggedId(uint64_t Tag, const void *Value) {
  uint64_t Raw = reinterpret_cast<uint64_t>(Value);
  if ((Raw & ~kIdMask) != Tag || (Raw & 0xF) != 0) {
    return 0;
  }
  return (Raw & kIdMask) >> 4;
}

// Keeps the order of first appearance. The search is linear, which suits the short lists of agents
// and children built here.
template <typename T>
void AppendUnique(std::vector<T> &List, T Value) {
  if (std::find(List.begin(), List.end(), Value) == List.end()) {
    List.push_back(Value);
  }
}

} // namespace

// Pure arithmetic: the result may name a handle that is not in the table. IsHandle tells whether
// it is live.
EFI_HANDLE HandleFromId(uint64_t Id) {
  return TaggedValue(kHandleTag, Id);
}
uint64_t IdFromHandle(EFI_HANDLE Handle) {
  return TaggedId(kHandleTag, Handle);
}

ProtocolDatabase::ProtocolDatabase(Firmware &Firmware) : Owner(Firmware) {}

// Keeps a handle's record in the table while its last protocol may go away, so that code calling
// out to drivers can still use the handle afterwards. Pins nest by counting. Pinning an unknown
// handle does nothing.
ProtocolDatabase::Pin::Pin(ProtocolDatabase &Database, EFI_HANDLE Pinned)
    : Db(Database), Handle(Pinned) {
  if (HandleRecord *Record = Db.FindHandle(Handle)) {
    ++Record->Pins;
  }
}

ProtocolDatabase::Pin::~Pin() {
  // The record is looked up again rather than remembered, because the table may have changed while
  // the pin was held.
  if (HandleRecord *Record = Db.FindHandle(Handle)) {
    --Record->Pins;
    // A DropIfEmpty made during the pin left the record alone, so the last pin to go has to repeat
    // the check.
    Db.DropIfEmpty(Handle);
  }
}

// ---- lookups ----------------------------------------------------------------

ProtocolDatabase::HandleRecord *ProtocolDatabase::FindHandle(EFI_HANDLE Handle) {
  // A stale handle finds nothing, even after many new installs: ids come from a counter that only
  // goes up, so an erased id is not handed out again.
  auto Found = HandleTable.find(IdFromHandle(Handle));
  return Found == HandleTable.end() ? nullptr : &Found->second;
}

const ProtocolDatabase::HandleRecord *ProtocolDatabase::FindHandle(EFI_HANDLE Handle) const {
  auto Found = HandleTable.find(IdFromHandle(Handle));
  return Found == HandleTable.end() ? nullptr : &Found->second;
}

// The result points into the record's own protocol list. Look it up again after any call that can
// install or remove protocols, such as Disconnect or a signalled notification. Null means either
// an unknown handle or a missing protocol.
ProtocolDatabase::Protocol *ProtocolDatabase::FindProtocol(EFI_HANDLE Handle,
                                                           const EFI_GUID &Guid) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return nullptr;
  }
  for (Protocol &P : Record->Protocols) {
    if (GuidMatches(*P.Guid, Guid)) {
      return &P;
    }
  }
  return nullptr;
}

const ProtocolDatabase::Protocol *ProtocolDatabase::FindProtocol(EFI_HANDLE Handle,
                                                                 const EFI_GUID &Guid) const {
  // The cast only shares the search; the non-const version changes nothing.
  return const_cast<ProtocolDatabase *>(this)->FindProtocol(Handle, Guid);
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE Handle) const {
  return FindHandle(Handle) != nullptr;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const {
  std::vector<EFI_HANDLE> Result;
  for (const auto &[Id, Record] : HandleTable) {
    // A pinned handle can be in the table with no protocols left. To callers it no longer exists,
    // so it is skipped.
    if (!Record.Protocols.empty()) {
      Result.push_back(HandleFromId(Id));
    }
  }
  return Result;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Result;
  for (const auto &[Id, Record] : HandleTable) {
    for (const Protocol &P : Record.Protocols) {
      if (GuidMatches(*P.Guid, Guid)) {
        Result.push_back(HandleFromId(Id));
        // InstallOne refuses a second interface of the same GUID on a handle, so one match is all
        // there can be.
        break;
      }
    }
  }
  return Result;
}

std::vector<const EFI_GUID *> ProtocolDatabase::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<const EFI_GUID *> Result;
  if (const HandleRecord *Record = FindHandle(Handle)) {
    for (const Protocol &P : Record->Protocols) {
      Result.push_back(P.Guid);
    }
  }
  return Result;
}

// Null stands for an absent protocol and also for one installed with a null interface. Where the
// difference matters, use FindProtocol.
void *ProtocolDatabase::Find(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const Protocol *P = FindProtocol(Handle, Guid);
  return P != nullptr ? P->Interface : nullptr;
}

void *ProtocolDatabase::FindFirst(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> With = HandlesWith(Guid);
  return With.empty() ? nullptr : Find(With.front(), Guid);
}

// Returns a copy, so the caller may keep it while opens are added or closed.
std::vector<OpenRecord> ProtocolDatabase::OpenRecords(EFI_HANDLE Handle,
                                                      const EFI_GUID &Guid) const {
  const Protocol *P = FindProtocol(Handle, Guid);
  return P != nullptr ? P->Opens : std::vector<OpenRecord>{};
}

std::vector<EFI_HANDLE> ProtocolDatabase::DriversManaging(EFI_HANDLE Controller) const {
  std::vector<EFI_HANDLE> Agents;
  if (const HandleRecord *Record = FindHandle(Controller)) {
    for (const Protocol &P : Record->Protocols) {
      for (const OpenRecord &O : P.Opens) {
        // The bit test also catches BY_DRIVER combined with EXCLUSIVE. A driver that holds several
        // protocols of the controller is listed once.
        if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
          AppendUnique(Agents, O.Agent);
        }
      }
    }
  }
  return Agents;
}

std::vector<EFI_HANDLE> ProtocolDatabase::ChildrenOf(EFI_HANDLE Controller,
                                                     EFI_HANDLE Agent) const {
  std::vector<EFI_HANDLE> Children;
  if (const HandleRecord *Record = FindHandle(Controller)) {
    for (const Protocol &P : Record->Protocols) {
      for (const OpenRecord &O : P.Opens) {
        // In a BY_CHILD_CONTROLLER open the record's Controller is the child, while the protocol
        // sits on the parent. A null Agent matches the children of every driver.
        if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            (Agent == nullptr || O.Agent == Agent)) {
          AppendUnique(Children, O.Controller);
        }
      }
    }
  }
  return Children;
}

// Gives equal GUIDs one shared address. The heap copy stays put when the map changes, so protocols
// and registrations can hold the pointer, and NotifyInstalled can compare pointers instead of
// contents.
const EFI_GUID *ProtocolDatabase::Intern(const EFI_GUID &Guid) {
  auto Found = Interned.find(Guid);
  if (Found == Interned.end()) {
    Found = Interned.emplace(Guid, std::make_unique<EFI_GUID>(Guid)).first;
  }
  return Found->second.get();
}

// ---- handles ----------------------------------------------------------------

EFI_HANDLE ProtocolDatabase::NewHandle() {
  // The new record has no protocols and no pin, so Handles does not list it until InstallOne adds
  // the first protocol.
  uint64_t Id = NextHandleId++;
  HandleTable.emplace(Id, HandleRecord{});
  return HandleFromId(Id);
}

// A handle lives as long as it has a protocol or a pin. This may erase the record, so pointers to
// it must not be used after the call.
void ProtocolDatabase::DropIfEmpty(EFI_HANDLE Handle) {
  auto Found = HandleTable.find(IdFromHandle(Handle));
  if (Found != HandleTable.end() && Found->second.Protocols.empty() && Found->second.Pins == 0) {
    HandleTable.erase(Found);
  }
}

// ---- install ----------------------------------------------------------------

EFI_STATUS ProtocolDatabase::InstallOne(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface,
                                        bool Notify) {
  // Both checks come before NewHandle, so a refused install changes nothing. A null *Handle asks
  // for a new handle; any other value must be live and must not carry this GUID yet.
  if (*Handle != nullptr) {
    if (FindHandle(*Handle) == nullptr || FindProtocol(*Handle, Guid) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  EFI_HANDLE Target = *Handle != nullptr ? *Handle : NewHandle();
  // The interned pointer outlives the caller's GUID, which may be a temporary.
  const EFI_GUID *Interned = Intern(Guid);
  FindHandle(Target)->Protocols.push_back(Protocol{Interned, Interface, {}});
  *Handle = Target;
  if (Notify) {
    NotifyInstalled(Target, Interned);
  }
  return EFI_SUCCESS;
}

void ProtocolDatabase::NotifyInstalled(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  // Record first, signal after: a notify function may search, register or
  // close events while we are still walking the registrations.
  std::vector<uint64_t> Interested;
  for (auto &[Id, R] : Registrations) {
    // Comparing pointers is enough because both sides come from Intern.
    if (R.Guid == Guid) {
      // Fresh is the registration's queue of handles not yet returned; Locate and LocateHandles
      // take from its front. A handle whose protocol is reinstalled is queued again.
      R.Fresh.push_back(Handle);
      Interested.push_back(Id);
    }
  }
  for (uint64_t Id : Interested) {
    // Looked up by id again, because a notify function run by an earlier signal may have led to
    // ForgetEvent erasing this registration.
    auto Found = Registrations.find(Id);
    if (Found != Registrations.end()) {
      Owner.events().Signal(Found->second.Event);
    }
  }
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  // This refuses a null pointer to the handle; a null handle behind the pointer is valid and
  // creates a new one.
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return InstallOne(Handle, Guid, Interface, true);
}

EFI_STATUS ProtocolDatabase::InstallMultiple(EFI_HANDLE *Handle,
                                             std::span<const ProtocolInterface> Protocols) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const ProtocolInterface &P : Protocols) {
    // The whole list is checked before the first install, so a null GUID needs no rollback.
    if (P.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Notify functions run once every protocol is in place, not in between.
  EFI_TPL Old = Owner.events().Raise(TPL_NOTIFY);
  // Work goes on in a local copy, so the caller's handle stays as it was if any install fails.
  // When it starts null, the first install creates the handle and the rest join it.
  EFI_HANDLE Target = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (; Installed < Protocols.size(); ++Installed) {
    // A GUID listed twice fails here on its second turn, since InstallOne finds the first already
    // present.
    Status = InstallOne(&Target, *Protocols[Installed].Guid, Protocols[Installed].Interface, true);
    if (EfiError(Status)) {
      break;
    }
  }
  if (EfiError(Status)) {
    // Undoes the installs in reverse. If the third of three fails, Installed is 2, and entries 1
    // and 0 are removed. RemoveProtocol drops a handle created by this call along with its last
    // protocol. Registrations may still queue the handle, but searches skip entries whose protocol
    // is gone.
    while (Installed > 0) {
      --Installed;
      RemoveProtocol(Target, *Protocols[Installed].Guid, Protocols[Installed].Interface);
    }
  } else {
    *Handle = Target;
  }
  // Held-back notify functions can run from here on, so *Handle has to be written before this
  // line.
  Owner.events().Restore(Old);
  return Status;
}

EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *OldInterface,
                                       void *NewInterface) {
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Protocol *P = FindProtocol(Handle, Guid);
  if (P == nullptr || P->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  // A driver's Stop may uninstall protocols, even the last one on this handle. The pin keeps the
  // handle valid for the steps below.
  Pin Keep(*this, Handle);
  EFI_STATUS Status = DisconnectUsers(Handle, Guid, OldInterface);
  if (EfiError(Status)) {
    return Status;
  }
  // The earlier pointer may be stale after the Stop functions ran, and the protocol may have been
  // removed or replaced meanwhile.
  P = FindProtocol(Handle, Guid);
  if (P == nullptr || P->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  P->Interface = NewInterface;
  // P is not used past this point, since notify functions may change the protocol list.
  NotifyInstalled(Handle, P->Guid);
  // Gives the drivers disconnected above a chance to start on the new interface. The result is
  // ignored: the reinstall itself has already succeeded.
  Connect(Handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

// ---- uninstall --------------------------------------------------------------

EFI_STATUS ProtocolDatabase::DisconnectUsers(EFI_HANDLE Handle, const EFI_GUID &Guid,
                                             void *Interface) {
  EFI_STATUS Status = EFI_SUCCESS;
  // Each pass disconnects one BY_DRIVER holder and then searches afresh, because Disconnect can
  // change the open list, the interface or the whole protocol.
  for (;;) {
    Protocol *P = FindProtocol(Handle, Guid);
    if (P == nullptr || P->Interface != Interface) {
      return EFI_SUCCESS; // a Stop removed it; the caller finds it gone
    }
    auto Holder = std::find_if(P->Opens.begin(), P->Opens.end(), [](const OpenRecord &O) {
      return (O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    });
    if (Holder == P->Opens.end()) {
      break;
    }
    // Copied out first, as Disconnect may remove the open record that Holder points to.
    EFI_HANDLE Agent = Holder->Agent;
    Status = Disconnect(Handle, Agent, nullptr);
    if (EfiError(Status)) {
      break;
    }
    // A Stop that succeeds but keeps its BY_DRIVER open would make the
    // disconnect loop forever; treat it as the failure it is.
    P = FindProtocol(Handle, Guid);
    if (P != nullptr && std::any_of(P->Opens.begin(), P->Opens.end(), [Agent](const OpenRecord &O) {
          return O.Agent == Agent && (O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
        })) {
      Owner.RecordFault("a driver's Stop returned success but kept its BY_DRIVER open of " +
                        GuidName(Guid));
      Status = EFI_ACCESS_DENIED;
      break;
    }
  }
  Protocol *P = FindProtocol(Handle, Guid);
  if (!EfiError(Status) && P != nullptr) {
    // Done only once every driver has let go. What can remain are BY_CHILD_CONTROLLER opens and
    // plain EXCLUSIVE ones, which nobody here can release.
    std::erase_if(P->Opens,
                  [](const OpenRecord &O) { return (O.Attributes & kNonDriverOpens) != 0; });
  }
  // A protocol with GET_PROTOCOL and EXCLUSIVE opens loses the first, keeps the second and is
  // refused. The handle is reconnected because some drivers may already have been stopped. The
  // caller gets EFI_ACCESS_DENIED whatever Disconnect returned.
  if (EfiError(Status) || (P != nullptr && !P->Opens.empty())) {
    Connect(Handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// The bare removal: it stops no driver and looks at no opens, which vanish with the entry.
// Uninstall calls DisconnectUsers first; the rollback in InstallMultiple does not.
EFI_STATUS ProtocolDatabase::RemoveProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid,
                                            void *Interface) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto Found =
      std::find_if(Record->Protocols.begin(), Record->Protocols.end(), [&](const Protocol &P) {
        return GuidMatches(*P.Guid, Guid) && P.Interface == Interface;
      });
  if (Found == Record->Protocols.end()) {
    return EFI_NOT_FOUND;
  }
  Record->Protocols.erase(Found);
  // Last, because it may erase the record that Record points to.
  DropIfEmpty(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Protocol *P = FindProtocol(Handle, Guid);
  if (P == nullptr || P->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  // With the pin held, the handle outlives its last protocol until this function returns; the
  // pin's destructor then drops it if it is empty.
  Pin Keep(*this, Handle);
  EFI_STATUS Status = DisconnectUsers(Handle, Guid, Interface);
  if (EfiError(Status)) {
    return Status;
  }
  // Gives EFI_NOT_FOUND if a Stop already removed the protocol, which DisconnectUsers reports as
  // success.
  return RemoveProtocol(Handle, Guid, Interface);
}

EFI_STATUS ProtocolDatabase::UninstallMultiple(EFI_HANDLE Handle,
                                               std::span<const ProtocolInterface> Protocols) {
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const ProtocolInterface &P : Protocols) {
    if (P.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A wrong GUID or interface anywhere in the list is caught before anything is removed. An
    // entry listed twice passes here and fails at its second Uninstall, which leads to the
    // rollback.
    const Protocol *Present = FindProtocol(Handle, *P.Guid);
    if (Present == nullptr || Present->Interface != P.Interface) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Without this outer pin, removing the last protocol would erase the handle, and the rollback
  // could not reinstall on it.
  Pin Keep(*this, Handle);
  size_t Removed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Removed < Protocols.size(); ++Removed) {
    Status = Uninstall(Handle, *Protocols[Removed].Guid, Protocols[Removed].Interface);
    if (EfiError(Status)) {
      break;
    }
  }
  if (!EfiError(Status)) {
    return EFI_SUCCESS;
  }
  // All or nothing: put back what this call removed.
  EFI_HANDLE Target = Handle;
  // If the third of three is refused, Removed is 2, and entries 0 and 1 go back. They return with
  // empty open lists, and registrations are notified as for any install.
  for (size_t I = 0; I < Removed; ++I) {
    InstallOne(&Target, *Protocols[I].Guid, Protocols[I].Interface, true);
  }
  // The reason for the refusal, such as EFI_ACCESS_DENIED from a driver in use, is not passed on.
  return EFI_INVALID_PARAMETER;
}

// ---- open and close ---------------------------------------------------------

EFI_STATUS ProtocolDatabase::Open(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface,
                                  EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A test open never touches Interface, so null is allowed there. For the others the output is
  // cleared first, so every later failure leaves it null.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
  }
  if (FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Attributes are matched as whole values, not bit by bit, so BY_DRIVER with GET_PROTOCOL ends in
  // the default case. The later code relies on having only these combinations.
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    // A handle cannot be its own child, hence the extra comparison.
    if (!IsHandle(Agent) || !IsHandle(Controller) || Handle == Controller) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsHandle(Agent) || !IsHandle(Controller)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsHandle(Agent)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  // These opens need no valid agent or controller. A null agent is simply not recorded further
  // down.
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }

  Protocol *P = FindProtocol(Handle, *Guid);
  if (P == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // P is captured by reference, so Grant returns the interface of the protocol as last looked up,
  // even after the exclusive case below replaces P.
  auto Grant = [&](EFI_STATUS Status) {
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *Interface = P->Interface;
    }
    return Status;
  };

  bool ByDriver = false;
  bool Exclusive = false;
  for (OpenRecord &O : P->Opens) {
    // The same agent, controller and attributes mean a repeated open.
    bool Exact = O.Agent == Agent && O.Attributes == Attributes && O.Controller == Controller;
    if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      ByDriver = true;
      if (Exact) {
        // The driver already holds the protocol. It still receives the interface, but no new
        // record is made.
        return Grant(EFI_ALREADY_STARTED);
      }
    }
    if ((O.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
      // A repeated plain EXCLUSIVE open is not counted up; it sets this flag and is refused below
      // like one from another agent.
      Exclusive = true;
    } else if (Exact) {
      // Repeats of the remaining kinds share one record, so three equal GET_PROTOCOL opens leave a
      // single entry with OpenCount 3.
      ++O.OpenCount;
      return Grant(EFI_SUCCESS);
    }
  }

  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
    // Only one driver may hold a protocol. The other non-exclusive kinds skip this test and are
    // granted even beside an exclusive holder.
    if (Exclusive || ByDriver) {
      return EFI_ACCESS_DENIED;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    // Checked before the loop, so no driver is stopped for a request that has to fail anyway.
    if (Exclusive) {
      return EFI_ACCESS_DENIED;
    }
    // An exclusive open takes the protocol away from the drivers using it.
    while (ByDriver) {
      auto Holder = std::find_if(P->Opens.begin(), P->Opens.end(), [](const OpenRecord &O) {
        return (O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
      });
      if (Holder == P->Opens.end()) {
        break;
      }
      // Saved before Disconnect, which may erase the record behind Holder.
      EFI_HANDLE Holding = Holder->Agent;
      if (EfiError(Disconnect(Handle, Holding, nullptr))) {
        return EFI_ACCESS_DENIED;
      }
      // Stop functions may have changed the list or removed the protocol, so the old pointer must
      // not be used.
      P = FindProtocol(Handle, *Guid);
      if (P == nullptr) {
        return EFI_UNSUPPORTED;
      }
      // Without this check, a driver that keeps its open would be disconnected again and again in
      // an endless loop.
      if (std::any_of(P->Opens.begin(), P->Opens.end(), [Holding](const OpenRecord &O) {
            return O.Agent == Holding && (O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
          })) {
        Owner.RecordFault("a driver's Stop returned success but kept its BY_DRIVER open of " +
                          GuidName(*Guid));
        return EFI_ACCESS_DENIED;
      }
    }
    break;
  default:
    break;
  }

  // With no agent there is nobody who could close the open later, so it leaves no trace.
  if (Agent != nullptr) {
    P->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
  }
  return Grant(EFI_SUCCESS);
}

EFI_STATUS ProtocolDatabase::Close(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent,
                                   EFI_HANDLE Controller) {
  if (!IsHandle(Handle) || !IsHandle(Agent) || (Controller != nullptr && !IsHandle(Controller)) ||
      Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Protocol *P = FindProtocol(Handle, *Guid);
  if (P == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Removes every open of this agent and controller, whatever its attributes or OpenCount, so one
  // Close undoes any number of repeated opens. A null Controller matches only opens recorded with
  // a null one.
  size_t Removed = std::erase_if(P->Opens, [&](const OpenRecord &O) {
    return O.Agent == Agent && O.Controller == Controller;
  });
  return Removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                            void **Interface) {
  // The open is recorded under the core image's handle, so repeated calls raise the count of one
  // record.
  return Open(Handle, Guid, Interface, Owner.CoreImageHandle(), nullptr,
              EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

size_t ProtocolDatabase::CloseAllOpensBy(EFI_HANDLE Agent) {
  size_t Owed = 0;
  for (auto &[Id, Record] : HandleTable) {
    for (Protocol &P : Record.Protocols) {
      std::erase_if(P.Opens, [Agent, &Owed](const OpenRecord &O) {
        if (O.Agent != Agent) {
          return false;
        }
        // Counts records, not OpenCount. An agent with one GET_PROTOCOL and one BY_DRIVER open
        // loses both, and the result is 1.
        Owed += (O.Attributes & kNonDriverOpens) == 0 ? 1 : 0;
        return true;
      });
    }
  }
  return Owed;
}

// ---- notifications and searches ---------------------------------------------

ProtocolDatabase::Registration *ProtocolDatabase::FindRegistration(void *Key) {
  // A key with the wrong tag, a handle for instance, becomes id 0 instead of matching a
  // registration with the same number.
  auto Found = Registrations.find(TaggedId(kRegistrationTag, Key));
  return Found == Registrations.end() ? nullptr : &Found->second;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID *Guid, EFI_EVENT Event,
                                            void **Registration) {
  if (Guid == nullptr || Registration == nullptr || !Owner.events().IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Id = NextRegistrationId++;
  // Fresh starts empty and nothing is signalled, so protocols already installed are not reported
  // through this key. The type name is qualified because the parameter Registration hides it.
  Registrations.emplace(Id, ProtocolDatabase::Registration{Intern(*Guid), Event, {}});
  *Registration = TaggedValue(kRegistrationTag, Id);
  return EFI_SUCCESS;
}

// Keeps NotifyInstalled from signalling an event that no longer exists. Keys of the erased
// registrations stop resolving, and their queued handles are lost.
void ProtocolDatabase::ForgetEvent(EFI_EVENT Event) {
  std::erase_if(Registrations, [Event](const auto &Entry) { return Entry.second.Event == Event; });
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID *Guid, void *RegistrationKey, void **Interface) {
  if (Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a key, each call returns the same first match. With a key, each call moves on to the
  // next queued handle.
  if (RegistrationKey == nullptr) {
    std::vector<EFI_HANDLE> With = HandlesWith(*Guid);
    if (With.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = Find(With.front(), *Guid);
    return EFI_SUCCESS;
  }
  Registration *R = FindRegistration(RegistrationKey);
  if (R == nullptr) {
    return EFI_NOT_FOUND;
  }
  while (!R->Fresh.empty()) {
    EFI_HANDLE Next = R->Fresh.front();
    R->Fresh.pop_front();
    // An entry whose protocol was uninstalled since it was queued is dropped and the next one
    // tried. The search uses the registration's GUID; the caller's only has to be non-null.
    if (const Protocol *P = FindProtocol(Next, *R->Guid)) {
      *Interface = P->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::LocateHandles(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Guid,
                                           void *SearchKey, std::vector<EFI_HANDLE> &Found,
                                           size_t Capacity) {
  // Cleared before any check, so the caller never sees handles from an earlier search after an
  // error.
  Found.clear();
  switch (RawEnum(SearchType)) {
  case AllHandles:
    Found = Handles();
    break;
  case ByProtocol:
    if (Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Found = HandlesWith(*Guid);
    break;
  case ByRegisterNotify: {
    // A missing or unknown key is an invalid parameter here, whereas Locate answers an unknown key
    // with EFI_NOT_FOUND.
    Registration *R = SearchKey != nullptr ? FindRegistration(SearchKey) : nullptr;
    if (R == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // One handle at a time; it counts as returned only if the caller can take it.
    while (!R->Fresh.empty() && FindProtocol(R->Fresh.front(), *R->Guid) == nullptr) {
      // Handles that lost the protocol are discarded even when Capacity is 0, since they could not
      // be returned anyway.
      R->Fresh.pop_front();
    }
    if (!R->Fresh.empty()) {
      Found.push_back(R->Fresh.front());
      // A caller asking only for the needed size passes Capacity 0 and sees one handle, which
      // stays queued. Its second call, with room for one, gets the same handle and takes it off
      // the queue.
      if (Capacity >= 1) {
        R->Fresh.pop_front();
      }
    }
    break;
  }
  default:
    return EFI_INVALID_PARAMETER;
  }
  // An empty result is reported as not found for all three search types.
  return Found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

} // namespace tessaro::host
