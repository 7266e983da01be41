// ApplyTcp4Settings / ApplyTcp6Settings: the instance's TCP child configured
// for the current server.

#include "http/http_instance.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"

namespace {

// Option values shared by both IP versions. Members not named stay zero:
// the record is zero-filled when the instance is made.
template <typename Option>
VOID WriteTuning(Option &Tuning) {
  // Option stands for the TCP4 or TCP6 option record, so both must name these members alike. A
  // member set for one version only does not fit here.
  Tuning.ReceiveBufferSize = 65535;
  Tuning.SendBufferSize = 65535;
  Tuning.MaxSynBackLog = 5;
  Tuning.ConnectionTimeout = 60;
  Tuning.DataRetries = 12;
  Tuning.FinTimeout = 2;
  // By the UEFI meaning of these fields, an idle connection is probed after 7200 seconds, then up
  // to 6 times 30 seconds apart, so a dead peer shows after about 7380 seconds.
  Tuning.KeepAliveProbes = 6;
  Tuning.KeepAliveTime = 7200;
  Tuning.KeepAliveInterval = 30;
  Tuning.EnableNagle = TRUE;
}

// Last step for both IP versions, run once Configure has succeeded. A null Wrap is allowed and
// skips the send event. State moves to HttpStateTransportSet only when each step has succeeded; on
// an error it keeps its former value.
EFI_STATUS FinishTransport(HttpInstance *Instance, HttpTokenWrap *Wrap) {
  EFI_STATUS Status = CreateConnectionEvents(Instance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Wrap != nullptr) {
    Status = CreateSendEvent(Wrap);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Instance->State = HttpStateTransportSet;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ApplyTcp4Settings(HttpInstance *Instance, HttpTokenWrap *Wrap) {
  EFI_TCP4_CONFIG_DATA &Settings = Instance->Tcp4Settings;
  // Clears what an earlier server left. With UseDefaultAddress set, the station address and mask
  // stay zero.
  ZeroBytes(&Settings, sizeof(Settings));
  Settings.TypeOfService = 8;
  Settings.TimeToLive = 255;
  Settings.ControlOption = &Instance->Tcp4Tuning;
  EFI_TCP4_ACCESS_POINT &Point = Settings.AccessPoint;
  Point.UseDefaultAddress = Instance->IPv4Node.UseDefaultAddress;
  if (!Point.UseDefaultAddress) {
    Point.StationAddress = Instance->IPv4Node.LocalAddress;
    Point.SubnetMask = Instance->IPv4Node.LocalSubnet;
  }
  Point.StationPort = Instance->IPv4Node.LocalPort;
  Point.RemoteAddress = Instance->ServerIp4;
  Point.RemotePort = Instance->ServerPort;
  Point.ActiveFlag = TRUE;
  // ControlOption already points at this record, so it must be filled before Configure reads it
  // through Settings.
  WriteTuning(Instance->Tcp4Tuning);

  EFI_STATUS Status = Instance->Tcp4Interface->Configure(Instance->Tcp4Interface, &Settings);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FinishTransport(Instance, Wrap);
}

EFI_STATUS ApplyTcp6Settings(HttpInstance *Instance, HttpTokenWrap *Wrap) {
  EFI_TCP6_CONFIG_DATA &Settings = Instance->Tcp6Settings;
  ZeroBytes(&Settings, sizeof(Settings));
  Settings.TrafficClass = 0;
  Settings.HopLimit = 255;
  Settings.ControlOption = &Instance->Tcp6Tuning;
  EFI_TCP6_ACCESS_POINT &Point = Settings.AccessPoint;
  // Unlike the IPv4 node there is no default-address flag to test, so the local address is copied
  // as it stands.
  Point.StationAddress = Instance->IPv6Node.LocalAddress;
  Point.StationPort = Instance->IPv6Node.LocalPort;
  Point.RemoteAddress = Instance->ServerIp6;
  Point.RemotePort = Instance->ServerPort;
  Point.ActiveFlag = TRUE;
  WriteTuning(Instance->Tcp6Tuning);

  EFI_STATUS Status = Instance->Tcp6Interface->Configure(Instance->Tcp6Interface, &Settings);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FinishTransport(Instance, Wrap);
}
