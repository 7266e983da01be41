// ConnectController and DisconnectController: the UEFI driver model over
// the protocol database.

#include <algorithm>

#include "efi/efi_driver_binding.h"
#include "host/firmware.h"
#include "host/protocol_database.h"

namespace tessaro::host {

namespace {

bool IsEndOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

} // namespace

bool ProtocolDatabase::BindingStillInstalled(EFI_DRIVER_BINDING_PROTOCOL *Binding) const {
  for (EFI_HANDLE Handle : HandlesWith(gEfiDriverBindingProtocolGuid)) {
    if (Find(Handle, gEfiDriverBindingProtocolGuid) == Binding) {
      return true;
    }
  }
  return false;
}

// The order in which drivers are offered a controller: the caller's list
// first (each entry naming an image or a binding handle), then every other
// binding by Version, highest first.
std::vector<EFI_DRIVER_BINDING_PROTOCOL *>
ProtocolDatabase::SortedBindings(const EFI_HANDLE *DriverImageHandles) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All;
  for (EFI_HANDLE Handle : HandlesWith(gEfiDriverBindingProtocolGuid)) {
    if (auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
            Find(Handle, gEfiDriverBindingProtocolGuid))) {
      All.push_back(Binding);
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Sorted;
  for (const EFI_HANDLE *Wanted = DriverImageHandles; Wanted != nullptr && *Wanted != nullptr;
       ++Wanted) {
    for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
      if ((Binding->ImageHandle == *Wanted || Binding->DriverBindingHandle == *Wanted) &&
          std::find(Sorted.begin(), Sorted.end(), Binding) == Sorted.end()) {
        Sorted.push_back(Binding);
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Rest;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
    if (std::find(Sorted.begin(), Sorted.end(), Binding) == Sorted.end()) {
      Rest.push_back(Binding);
    }
  }
  std::stable_sort(Rest.begin(), Rest.end(),
                   [](const EFI_DRIVER_BINDING_PROTOCOL *A, const EFI_DRIVER_BINDING_PROTOCOL *B) {
                     return A->Version > B->Version;
                   });
  Sorted.insert(Sorted.end(), Rest.begin(), Rest.end());
  return Sorted;
}

// Offers the controller to each driver in turn; after every successful
// Supported (whatever Start then says) the search begins again from the
// top with the drivers not yet started, so that a driver may depend on
// what an earlier one produced.
EFI_STATUS ProtocolDatabase::ConnectOne(EFI_HANDLE Controller, const EFI_HANDLE *DriverImageHandles,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Candidates = SortedBindings(DriverImageHandles);
  bool OneStarted = false;
  bool Found = true;
  while (Found && IsHandle(Controller)) {
    Found = false;
    for (EFI_DRIVER_BINDING_PROTOCOL *&Binding : Candidates) {
      if (Binding == nullptr) {
        continue;
      }
      if (!BindingStillInstalled(Binding)) {
        Binding = nullptr;
        continue;
      }
      if (Binding->Supported(Binding, Controller, RemainingDevicePath) == EFI_SUCCESS) {
        EFI_DRIVER_BINDING_PROTOCOL *Chosen = Binding;
        Binding = nullptr;
        Found = true;
        if (Chosen->Start(Chosen, Controller, RemainingDevicePath) == EFI_SUCCESS) {
          OneStarted = true;
        }
        break;
      }
    }
  }
  if (OneStarted || (RemainingDevicePath != nullptr && IsEndOfDevicePath(RemainingDevicePath))) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::Connect(EFI_HANDLE Controller, const EFI_HANDLE *DriverImageHandles,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                     bool Recursive) {
  if (!IsHandle(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConnectOne(Controller, DriverImageHandles, RemainingDevicePath);
  if (Recursive && IsHandle(Controller)) {
    for (EFI_HANDLE Child : ChildrenOf(Controller)) {
      if (IsHandle(Child)) {
        Connect(Child, nullptr, nullptr, true);
      }
    }
  }
  return Status;
}

// For each driver that holds a protocol of the controller BY_DRIVER: Stop
// with the children it opened BY_CHILD_CONTROLLER (or just ChildHandle),
// then, once it has no children left to stop, Stop with none.
EFI_STATUS ProtocolDatabase::Disconnect(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle,
                                        EFI_HANDLE ChildHandle) {
  if (!IsHandle(Controller) || (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Drivers = DriversManaging(Controller);
  if (DriverImageHandle != nullptr) {
    bool Manages = std::find(Drivers.begin(), Drivers.end(), DriverImageHandle) != Drivers.end();
    Drivers.assign(Manages ? 1 : 0, DriverImageHandle);
  }
  if (Drivers.empty()) {
    return EFI_SUCCESS;
  }
  size_t Stopped = 0;
  bool StopFailed = false;
  for (EFI_HANDLE Driver : Drivers) {
    if (!IsHandle(Controller)) {
      break;
    }
    auto *Binding =
        static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Find(Driver, gEfiDriverBindingProtocolGuid));
    if (Binding == nullptr) {
      return EFI_INVALID_PARAMETER; // opened BY_DRIVER by an agent that is no driver
    }
    std::vector<EFI_HANDLE> Children = ChildrenOf(Controller, Driver);
    bool ChildIsTheirs = ChildHandle != nullptr &&
                         std::find(Children.begin(), Children.end(), ChildHandle) != Children.end();
    if (ChildHandle != nullptr && !ChildIsTheirs) {
      continue;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    size_t ToStop = 0;
    if (!Children.empty()) {
      if (ChildHandle != nullptr) {
        ToStop = 1;
        Status = Binding->Stop(Binding, Controller, 1, &ChildHandle);
      } else {
        ToStop = Children.size();
        Status = Binding->Stop(Binding, Controller, ToStop, Children.data());
      }
    }
    if (!EfiError(Status) && (ChildHandle == nullptr || Children.size() == ToStop)) {
      Status = Binding->Stop(Binding, Controller, 0, nullptr);
    }
    if (EfiError(Status)) {
      StopFailed = true;
    } else {
      ++Stopped;
    }
  }
  if (Stopped > 0) {
    return EFI_SUCCESS;
  }
  return StopFailed ? EFI_DEVICE_ERROR : EFI_NOT_FOUND;
}

} // namespace tessaro::host
