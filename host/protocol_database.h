#pragma once
// The handle and protocol database and the UEFI driver model.
//
// Handles are opaque values that are never reused within a boot: a stale or
// bogus EFI_HANDLE is recognised (EFI_INVALID_PARAMETER), never followed. A
// handle exists while it carries at least one protocol. Every operation has
// the rules and results of the UEFI boot service of the same name; host
// components call these directly instead of going through the EFIAPI table.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "efi/efi_driver_binding.h"
#include "efi/efi_system_table.h"
#include "host/guid.h"

namespace tessaro::host {

class Firmware;

// One protocol of an install or uninstall of several at once.
struct ProtocolInterface {
  const EFI_GUID *Guid;
  void *Interface;
};

// One entry of the open list of a protocol on a handle.
struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

class ProtocolDatabase {
public:
  explicit ProtocolDatabase(Firmware &Owner);
  ProtocolDatabase(const ProtocolDatabase &) = delete;
  ProtocolDatabase &operator=(const ProtocolDatabase &) = delete;

  // ---- protocol interface services ----
  // *Handle null: a new handle is created (and returned) for the protocol.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface);
  // All or nothing; notifications run after the last install.
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle, std::span<const ProtocolInterface> Protocols);
  EFI_STATUS Reinstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *OldInterface,
                       void *NewInterface);
  // Disconnects the drivers that hold the interface BY_DRIVER first; fails
  // with EFI_ACCESS_DENIED (reconnecting them) if opens remain.
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);
  // All or nothing.
  EFI_STATUS UninstallMultiple(EFI_HANDLE Handle, std::span<const ProtocolInterface> Protocols);

  // ---- open and close ----
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                   EFI_HANDLE Controller);
  // HandleProtocol: an open BY_HANDLE_PROTOCOL by the firmware core image.
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface);

  // ---- searches ----
  EFI_STATUS RegisterNotify(const EFI_GUID *Protocol, EFI_EVENT Event, void **Registration);
  EFI_STATUS Locate(const EFI_GUID *Protocol, void *Registration, void **Interface);
  // LocateHandle's search into a vector; EFI_NOT_FOUND when it is empty.
  // ByRegisterNotify yields one handle, and consumes it only when Capacity
  // (the number of handles the caller can take) is at least 1.
  EFI_STATUS LocateHandles(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                           void *SearchKey, std::vector<EFI_HANDLE> &Found,
                           size_t Capacity = SIZE_MAX);

  // ---- driver model ----
  // DriverImageHandles: null, or a null-terminated list tried first.
  EFI_STATUS Connect(EFI_HANDLE Controller, const EFI_HANDLE *DriverImageHandles,
                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, bool Recursive);
  EFI_STATUS Disconnect(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle,
                        EFI_HANDLE ChildHandle);

  // ---- inspection, without open records ----
  bool IsHandle(EFI_HANDLE Handle) const;
  std::vector<EFI_HANDLE> Handles() const; // in creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  // Interned GUIDs: the pointers stay valid for the whole boot.
  std::vector<const EFI_GUID *> ProtocolsOn(EFI_HANDLE Handle) const;
  // Whether Handle carries Protocol (perhaps with a null interface).
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
    return FindProtocol(Handle, Protocol) != nullptr;
  }
  // The interface of Protocol on Handle, or null.
  void *Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // The first interface of Protocol in the database, or null.
  void *FindFirst(const EFI_GUID &Protocol) const;
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // Agents holding a protocol of Controller BY_DRIVER, in first-open order.
  std::vector<EFI_HANDLE> DriversManaging(EFI_HANDLE Controller) const;
  // Handles that Agent (any agent when null) opened a protocol of
  // Controller for BY_CHILD_CONTROLLER.
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent = nullptr) const;
  const EFI_GUID *Intern(const EFI_GUID &Guid);

  // Closes every open whose agent is Agent (image unload); returns how many
  // of them the agent owed a CloseProtocol (BY_DRIVER, BY_CHILD_CONTROLLER,
  // EXCLUSIVE; the others need none).
  size_t CloseAllOpensBy(EFI_HANDLE Agent);
  // Drops the registrations of a closed event.
  void ForgetEvent(EFI_EVENT Event);

private:
  struct Protocol {
    const EFI_GUID *Guid;
    void *Interface;
    std::vector<OpenRecord> Opens;
  };
  struct HandleRecord {
    std::list<Protocol> Protocols; // in install order
    int Pins = 0;                  // an operation in progress keeps the handle alive
  };
  struct Registration {
    const EFI_GUID *Guid;
    EFI_EVENT Event;
    std::deque<EFI_HANDLE> Fresh; // installs not yet returned by a search
  };
  // Keeps a handle alive while an operation works on it, even if its last
  // protocol is removed in between; removes it afterwards if empty.
  class Pin {
  public:
    Pin(ProtocolDatabase &Db, EFI_HANDLE Handle);
    ~Pin();

  private:
    ProtocolDatabase &Db;
    EFI_HANDLE Handle;
  };

  HandleRecord *FindHandle(EFI_HANDLE Handle);
  const HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  Protocol *FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid);
  const Protocol *FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  EFI_HANDLE NewHandle();
  void DropIfEmpty(EFI_HANDLE Handle);
  EFI_STATUS InstallOne(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface, bool Notify);
  void NotifyInstalled(EFI_HANDLE Handle, const EFI_GUID *Guid);
  EFI_STATUS DisconnectUsers(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS RemoveProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  Registration *FindRegistration(void *Key);
  EFI_STATUS ConnectOne(EFI_HANDLE Controller, const EFI_HANDLE *DriverImageHandles,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> SortedBindings(const EFI_HANDLE *DriverImageHandles);
  bool BindingStillInstalled(EFI_DRIVER_BINDING_PROTOCOL *Binding) const;

  Firmware &Owner;
  uint64_t NextHandleId = 1;
  uint64_t NextRegistrationId = 1;
  std::map<uint64_t, HandleRecord> HandleTable; // by id: creation order
  std::map<EFI_GUID, std::unique_ptr<EFI_GUID>, GuidLess> Interned;
  std::map<uint64_t, Registration> Registrations;
};

EFI_HANDLE HandleFromId(uint64_t Id);
uint64_t IdFromHandle(EFI_HANDLE Handle);

} // namespace tessaro::host
