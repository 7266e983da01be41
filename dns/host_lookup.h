#pragma once
// The look-up shared by both IP versions. The versions differ only in the
// types, GUIDs, agent handle and configuration that a Version record names
// (dns/resolve_ip4.cpp, dns/resolve_ip6.cpp); the steps are the same.
//
// A Version record provides:
//   Address, ConfigProtocol, DnsProtocol, DnsConfig, DnsToken   types
//   ConfigProtocolGuid(), ServiceBindingGuid(), DnsProtocolGuid() GUIDs
//   DnsServerDataType                                    IP configuration data type
//   Agent(Service)                                       binding handle of the version
//   WriteConfig(Instance, Servers, Count, Config)        the DNS configuration

#include "driver/http_service.h"
#include "http/http_instance.h"
#include "tcp/tcp_events.h"

namespace dns_detail {

// A pool copy of the DNS servers the controller's IP configuration lists.
// Servers is null and Count zero when none could be read.
template <typename Version>
struct DnsServerList {
  typename Version::Address *Servers;
  UINTN Count;
};

// Everything one look-up holds; each member is null until made, so the
// release can run after a failure at any step.
template <typename Version>
struct DnsLookUp {
  EFI_HANDLE Child;
  typename Version::DnsProtocol *Dns;  // opened BY_DRIVER on Child when set
  typename Version::DnsConfig Config;
  typename Version::DnsToken Token;
  BOOLEAN Done;
};

// A controller without IP configuration, or one that cannot say, still gets
// a look-up: the DNS protocol may know servers of its own. Only running out
// of pool is an error, because then the look-up could not be cleaned up
// into a sound state either.
template <typename Version>
EFI_STATUS ReadDnsServers(EFI_HANDLE Controller, DnsServerList<Version> *List) {
  using Address = typename Version::Address;
  List->Servers = nullptr;
  List->Count = 0;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Controller, Version::ConfigProtocolGuid(), &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return EFI_SUCCESS;
  }
  auto *Config = static_cast<typename Version::ConfigProtocol *>(Interface);
  UINTN Size = 0;
  Status = Config->GetData(Config, Version::DnsServerDataType, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return EFI_SUCCESS;
  }
  auto *Servers = static_cast<Address *>(AllocatePoolBytes(Size));
  if (Servers == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Config->GetData(Config, Version::DnsServerDataType, &Size, Servers);
  if (EFI_ERROR(Status) || Size < sizeof(Address)) {
    FreePoolBytes(Servers);
    return EFI_SUCCESS;
  }
  List->Servers = Servers;
  List->Count = Size / sizeof(Address);
  return EFI_SUCCESS;
}

// Creates, configures and asks the DNS child, then waits for its answer.
// Leaves whatever it made in *LookUp for ReleaseLookUp.
template <typename Version>
EFI_STATUS RunLookUp(HttpInstance *Instance, const DnsServerList<Version> &Servers, CHAR16 *HostName,
                     DnsLookUp<Version> *LookUp, typename Version::Address *Address) {
  HttpService *Service = Instance->Service;
  EFI_HANDLE Controller = Service->NetworkController;
  EFI_HANDLE Agent = Version::Agent(Service);

  EFI_STATUS Status = CreateChildThroughBinding(Controller, Agent, Version::ServiceBindingGuid(), &LookUp->Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status = gBS->OpenProtocol(LookUp->Child, Version::DnsProtocolGuid(), &Interface, Agent, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LookUp->Dns = static_cast<typename Version::DnsProtocol *>(Interface);

  Version::WriteConfig(Instance, Servers.Servers, Servers.Count, &LookUp->Config);
  Status = LookUp->Dns->Configure(LookUp->Dns, &LookUp->Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifySetFlag, &LookUp->Done, &LookUp->Token.Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LookUp->Done = FALSE;
  LookUp->Token.Status = EFI_NOT_READY;
  Status = LookUp->Dns->HostNameToIp(LookUp->Dns, HostName, &LookUp->Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No timer of our own: the DNS protocol's retries bound the wait, and it
  // completes the token either way.
  while (!LookUp->Done) {
    LookUp->Dns->Poll(LookUp->Dns);
  }

  if (EFI_ERROR(LookUp->Token.Status)) {
    return LookUp->Token.Status;
  }
  auto *Answer = LookUp->Token.RspData.H2AData;
  if (Answer == nullptr || Answer->IpCount == 0 || Answer->IpList == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  CopyBytes(Address, &Answer->IpList[0], sizeof(*Address));
  return EFI_SUCCESS;
}

// Undoes RunLookUp in reverse, whatever step it stopped at. The answer is
// pool memory the DNS protocol hands over to us.
template <typename Version>
VOID ReleaseLookUp(HttpInstance *Instance, DnsLookUp<Version> *LookUp) {
  HttpService *Service = Instance->Service;
  EFI_HANDLE Controller = Service->NetworkController;
  EFI_HANDLE Agent = Version::Agent(Service);
  if (LookUp->Token.Event != nullptr) {
    gBS->CloseEvent(LookUp->Token.Event);
  }
  auto *Answer = LookUp->Token.RspData.H2AData;
  if (Answer != nullptr) {
    FreePoolBytes(Answer->IpList);
    FreePoolBytes(Answer);
  }
  if (LookUp->Dns != nullptr) {
    LookUp->Dns->Configure(LookUp->Dns, nullptr);
    gBS->CloseProtocol(LookUp->Child, Version::DnsProtocolGuid(), Agent, Controller);
  }
  if (LookUp->Child != nullptr) {
    DestroyChildThroughBinding(Controller, Agent, Version::ServiceBindingGuid(), LookUp->Child);
  }
}

template <typename Version>
EFI_STATUS LookUpHost(HttpInstance *Instance, CHAR16 *HostName, typename Version::Address *Address) {
  DnsServerList<Version> Servers;
  EFI_STATUS Status = ReadDnsServers<Version>(Instance->Service->NetworkController, &Servers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DnsLookUp<Version> LookUp = {};
  Status = RunLookUp<Version>(Instance, Servers, HostName, &LookUp, Address);
  ReleaseLookUp<Version>(Instance, &LookUp);
  FreePoolBytes(Servers.Servers);
  return Status;
}

}  // namespace dns_detail
