/*
 * Runs a small UEFI driver that puts an HTTP service binding on controllers with TCP4 and creates
 * HTTP children whose operations do nothing but count the call and refuse it. The firmware enters
 * through Supported, Start and Stop, and clients through CreateChild and DestroyChild; these
 * static functions reach the object through current_, so one instance may exist at a time. The
 * maps of services and children mirror what is installed: an entry is added after its install
 * succeeds and removed after its uninstall does. Teardown runs the other way from setup, with
 * children first, then the service binding, then the TCP4 open.
 */
#include "support/foreign_http_driver.h"

#include <algorithm>

#include "efi/efi_tcp4.h"
#include "host/firmware.h"

namespace tessaro::testing {

ForeignHttpDriver *ForeignHttpDriver::current_ = nullptr;

ForeignHttpDriver::ForeignHttpDriver(host::Firmware &firmware) : firmware_(firmware) {
  // Set before the binding is installed, since the static callbacks use it as soon as the firmware
  // can call them.
  current_ = this;
  binding_.Supported = Supported;
  binding_.Start = Start;
  binding_.Stop = Stop;
  binding_.Version = 0x10;
  binding_.ImageHandle = firmware_.CoreImageHandle();
  // The handle is still null here, so the firmware creates a new one and writes it to handles_[0].
  // The second element stays null and ends the list that Handles() returns.
  firmware_.BootServices()->InstallProtocolInterface(&handles_[0], &gEfiDriverBindingProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &binding_);
  binding_.DriverBindingHandle = handles_[0];
}

ForeignHttpDriver::~ForeignHttpDriver() {
  // Disconnecting calls Stop, which erases from services_, so the controllers are copied out
  // before the loop that disconnects them.
  std::vector<EFI_HANDLE> controllers;
  for (const auto &[controller, record] : services_) controllers.push_back(controller);
  for (EFI_HANDLE controller : controllers) {
    firmware_.BootServices()->DisconnectController(controller, handles_[0], nullptr);
  }
  firmware_.BootServices()->UninstallProtocolInterface(handles_[0], &gEfiDriverBindingProtocolGuid, &binding_);
  // Cleared last because the disconnects above still come back through current_.
  current_ = nullptr;
}

// Null covers both a controller never started and one already stopped.
EFI_SERVICE_BINDING_PROTOCOL *ForeignHttpDriver::BindingOn(EFI_HANDLE controller) const {
  auto found = services_.find(controller);
  return found == services_.end() ? nullptr : found->second;
}

std::vector<EFI_HANDLE> ForeignHttpDriver::Children() const { return child_order_; }

// Compares the function pointers in each live record with the ones written at creation, so a
// client that stored its own data over them is noticed even if it stayed within the record.
bool ForeignHttpDriver::RecordsIntact() const {
  for (const auto &[controller, record] : services_) {
    if (record->CreateChild != CreateChild || record->DestroyChild != DestroyChild) return false;
  }
  for (const auto &[handle, child] : children_) {
    const EFI_HTTP_PROTOCOL &http = *child.record;
    if (http.GetModeData != GetModeData || http.Configure != Configure || http.Request != Request ||
        http.Cancel != Cancel || http.Response != Response || http.Poll != Poll) {
      return false;
    }
  }
  return true;
}

EFI_STATUS EFIAPI ForeignHttpDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE controller,
                                               EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *unused = nullptr;
  // HandleProtocol only looks the interface up, so probing a controller leaves no BY_DRIVER open
  // behind.
  return current_->firmware_.BootServices()->HandleProtocol(controller, &gEfiTcp4ServiceBindingProtocolGuid,
                                                            &unused) == EFI_SUCCESS
             ? EFI_SUCCESS
             : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ForeignHttpDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE controller,
                                           EFI_DEVICE_PATH_PROTOCOL *) {
  return current_->StartOn(controller);
}

EFI_STATUS EFIAPI ForeignHttpDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE controller, UINTN,
                                          EFI_HANDLE *) {
  return current_->StopOn(controller);
}

// The controller's TCP4 service binding opened BY_DRIVER is what makes the
// firmware count this driver as managing the controller.
EFI_STATUS ForeignHttpDriver::StartOn(EFI_HANDLE controller) {
  EFI_BOOT_SERVICES *bs = firmware_.BootServices();
  VOID *existing = nullptr;
  // Checked before TCP4 is opened, so refusing a controller that already has an HTTP service
  // binding, from this driver or another, leaves nothing to undo.
  if (bs->HandleProtocol(controller, &gEfiHttpServiceBindingProtocolGuid, &existing) == EFI_SUCCESS) {
    return EFI_ALREADY_STARTED;
  }
  VOID *tcp = nullptr;
  // This driver's handle is the agent and the controller is both target and controller handle; the
  // closes here and in StopOn must name the same pair to match this open.
  EFI_STATUS status = bs->OpenProtocol(controller, &gEfiTcp4ServiceBindingProtocolGuid, &tcp, handles_[0],
                                       controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  VOID *memory = nullptr;
  bs->AllocatePool(EfiBootServicesData, sizeof(EFI_SERVICE_BINDING_PROTOCOL), &memory);
  auto *record = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(memory);
  record->CreateChild = CreateChild;
  record->DestroyChild = DestroyChild;
  // A copy, since the install takes the handle by address. Being non-null, it makes the firmware
  // add the interface to the existing controller instead of creating a handle.
  EFI_HANDLE handle = controller;
  status = bs->InstallProtocolInterface(&handle, &gEfiHttpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, record);
  if (EFI_ERROR(status)) {
    // Undoes the allocation and the open, so the controller is free for another driver after a
    // failed start.
    bs->FreePool(record);
    bs->CloseProtocol(controller, &gEfiTcp4ServiceBindingProtocolGuid, handles_[0], controller);
    return status;
  }
  // Recorded last, so services_ holds only controllers that were fully started and StopOn can rely
  // on both the record and the open.
  services_[controller] = record;
  return EFI_SUCCESS;
}

EFI_STATUS ForeignHttpDriver::StopOn(EFI_HANDLE controller) {
  EFI_BOOT_SERVICES *bs = firmware_.BootServices();
  auto found = services_.find(controller);
  if (found == services_.end()) return EFI_DEVICE_ERROR;
  // DestroyOwnChild erases from children_, which would break a loop running over the map, so this
  // controller's children are gathered first.
  std::vector<EFI_HANDLE> mine;
  for (const auto &[handle, child] : children_) {
    if (child.controller == controller) mine.push_back(handle);
  }
  for (EFI_HANDLE handle : mine) DestroyOwnChild(handle);
  EFI_STATUS status = bs->UninstallProtocolInterface(controller, &gEfiHttpServiceBindingProtocolGuid, found->second);
  // On failure the record is still installed, so it is neither freed nor forgotten and TCP4 stays
  // open; a later Stop can find the entry again.
  if (EFI_ERROR(status)) return status;
  bs->FreePool(found->second);
  services_.erase(found);
  bs->CloseProtocol(controller, &gEfiTcp4ServiceBindingProtocolGuid, handles_[0], controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ForeignHttpDriver::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *self, EFI_HANDLE *child) {
  ForeignHttpDriver &driver = *current_;
  // The interface carries no owner field, so the controller is found by searching for the record's
  // address. A pointer this driver did not hand out is answered with EFI_INVALID_PARAMETER.
  auto owner = std::find_if(driver.services_.begin(), driver.services_.end(),
                            [&](const auto &entry) { return entry.second == self; });
  if (owner == driver.services_.end() || child == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *bs = driver.firmware_.BootServices();
  VOID *memory = nullptr;
  bs->AllocatePool(EfiBootServicesData, sizeof(EFI_HTTP_PROTOCOL), &memory);
  auto *record = static_cast<EFI_HTTP_PROTOCOL *>(memory);
  *record = EFI_HTTP_PROTOCOL{GetModeData, Configure, Request, Cancel, Response, Poll};
  // With *child null the firmware makes a new handle and stores it there; otherwise the protocol
  // is added to the handle given. Either way *child is the map key below.
  EFI_STATUS status = bs->InstallProtocolInterface(child, &gEfiHttpProtocolGuid, EFI_NATIVE_INTERFACE, record);
  if (EFI_ERROR(status)) {
    bs->FreePool(record);
    return status;
  }
  driver.children_[*child] = Child{record, owner->first};
  driver.child_order_.push_back(*child);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ForeignHttpDriver::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *self, EFI_HANDLE child) {
  ForeignHttpDriver &driver = *current_;
  auto found = driver.children_.find(child);
  // A handle that is not a child of this driver gives EFI_UNSUPPORTED; a real child passed to the
  // service binding of another controller gives EFI_INVALID_PARAMETER.
  if (found == driver.children_.end()) return EFI_UNSUPPORTED;
  if (driver.BindingOn(found->second.controller) != self) return EFI_INVALID_PARAMETER;
  return driver.DestroyOwnChild(child);
}

// The child must be in children_; both callers take it from there. If the uninstall is refused,
// the record and both lists are left as they were.
EFI_STATUS ForeignHttpDriver::DestroyOwnChild(EFI_HANDLE child) {
  EFI_BOOT_SERVICES *bs = firmware_.BootServices();
  auto found = children_.find(child);
  EFI_STATUS status = bs->UninstallProtocolInterface(child, &gEfiHttpProtocolGuid, found->second.record);
  if (EFI_ERROR(status)) return status;
  bs->FreePool(found->second.record);
  children_.erase(found);
  // children_ is sorted by handle value, so creation order lives in this separate list and both
  // must change together.
  std::erase(child_order_, child);
  return EFI_SUCCESS;
}

// This and the five operations below share one counter, so ProtocolCalls() sums over all children
// and does not tell them apart.
EFI_STATUS EFIAPI ForeignHttpDriver::GetModeData(EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *) {
  ++current_->protocol_calls_;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForeignHttpDriver::Configure(EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *) {
  ++current_->protocol_calls_;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForeignHttpDriver::Request(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *) {
  ++current_->protocol_calls_;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForeignHttpDriver::Cancel(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *) {
  ++current_->protocol_calls_;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForeignHttpDriver::Response(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *) {
  ++current_->protocol_calls_;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForeignHttpDriver::Poll(EFI_HTTP_PROTOCOL *) {
  ++current_->protocol_calls_;
  return EFI_UNSUPPORTED;
}

}  // namespace tessaro::testing
