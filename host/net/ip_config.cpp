/*
 * Serves the IPv4 and IPv6 configuration protocols from one object. A firmware caller enters
 * through a static EFIAPI function, which checks the pointers, recovers the owning IpConfig from
 * the protocol pointer and forwards to the method for that family. Reads end in CopyOut, which
 * sets the size rules; writes change only the DNS server list and the policy, and each successful
 * write signals the events registered for that family and type. The host's own setters share the
 * DNS path, so listeners hear of changes from either side.
 */
#include "host/net/ip_config.h"

#include <algorithm>
#include <cstring>

namespace tessaro::host::net {
namespace {

// GetData's contract for every data type: the size query first, then the copy.
EFI_STATUS CopyOut(UINTN* size, void* data, const void* bytes, size_t length) {
  // An empty value counts as not set, whatever the buffer size, so an empty DNS list reads as
  // EFI_NOT_FOUND.
  if (length == 0) return EFI_NOT_FOUND;
  // Tested before the data pointer, so that a size query may pass null. With two IPv4 servers, a
  // call with size 0 gets 8 back here, and a second call with 8 bytes of room gets the list.
  if (*size < length) {
    *size = length;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, bytes, length);
  *size = length;
  return EFI_SUCCESS;
}

// Reads a packed array of addresses. For IPv4, 12 bytes give three entries and 10 bytes are
// refused. Size 0 gives an empty list and may come with null data; on failure the output is left
// alone.
template <typename Address>
EFI_STATUS ReadList(UINTN size, const void* data, std::vector<Address>* out) {
  if (size % sizeof(Address) != 0) return EFI_BAD_BUFFER_SIZE;
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  const auto* first = static_cast<const Address*>(data);
  out->assign(first, first + size / sizeof(Address));
  return EFI_SUCCESS;
}

// The text is nine units with its terminator, so the room must be at least nine for the name to
// end in a NUL; a smaller room cuts it short.
void NameInto(CHAR16* name, size_t room) {
  const char16_t text[] = u"tessaro0";
  std::copy(std::begin(text), std::begin(text) + std::min(room, std::size(text)), name);
}

// The cast holds because Protocol is the first member of the record, so both share one address. It
// needs the very pointer that Ip4Interface or Ip6Interface returned: a copy of the protocol
// structure has no Owner behind it.
IpConfig* Owner4(EFI_IP4_CONFIG2_PROTOCOL* This) { return reinterpret_cast<IpConfig::Ip4Record*>(This)->Owner; }
IpConfig* Owner6(EFI_IP6_CONFIG_PROTOCOL* This) { return reinterpret_cast<IpConfig::Ip6Record*>(This)->Owner; }

EFI_STATUS EFIAPI SetData4(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                           VOID* Data) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Owner4(This)->SetData4(DataType, DataSize, Data);
}
EFI_STATUS EFIAPI GetData4(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN* DataSize,
                           VOID* Data) {
  // The size is dereferenced without a further check in CopyOut, so null must stop here. Null data
  // passes, as a size query needs it.
  if (This == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  return Owner4(This)->GetData4(DataType, DataSize, Data);
}
EFI_STATUS EFIAPI Register4(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Owner4(This)->Register(false, DataType, Ip4Config2DataTypeMaximum, Event);
}
EFI_STATUS EFIAPI Unregister4(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Owner4(This)->Unregister(false, DataType, Ip4Config2DataTypeMaximum, Event);
}

EFI_STATUS EFIAPI SetData6(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType, UINTN DataSize,
                           VOID* Data) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Owner6(This)->SetData6(DataType, DataSize, Data);
}
EFI_STATUS EFIAPI GetData6(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType, UINTN* DataSize,
                           VOID* Data) {
  if (This == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  return Owner6(This)->GetData6(DataType, DataSize, Data);
}
EFI_STATUS EFIAPI Register6(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Owner6(This)->Register(true, DataType, Ip6ConfigDataTypeMaximum, Event);
}
EFI_STATUS EFIAPI Unregister6(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Owner6(This)->Unregister(true, DataType, Ip6ConfigDataTypeMaximum, Event);
}

}  // namespace

// The entry points that share a name with a method are fully qualified, since plain SetData4 would
// find the member function here. Each record stores this object's address, so the object must stay
// where it was built.
IpConfig::IpConfig(NetServices& services)
    : services_(services),
      ip4_{{::tessaro::host::net::SetData4, ::tessaro::host::net::GetData4, Register4, Unregister4}, this},
      ip6_{{::tessaro::host::net::SetData6, ::tessaro::host::net::GetData6, Register6, Unregister6}, this} {}

// The new list is in place before the signal, so a listener that reads it back sees the new
// servers. The signal goes out even if the list is unchanged.
void IpConfig::SetDnsServers4(std::vector<EFI_IPv4_ADDRESS> servers) {
  dns4_ = std::move(servers);
  SignalChange(false, Ip4Config2DataTypeDnsServer);
}

void IpConfig::SetDnsServers6(std::vector<EFI_IPv6_ADDRESS> servers) {
  dns6_ = std::move(servers);
  SignalChange(true, Ip6ConfigDataTypeDnsServer);
}

EFI_STATUS IpConfig::GetData4(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN* size, void* data) {
  switch (type) {
    case Ip4Config2DataTypeInterfaceInfo: {
      EFI_IP4_CONFIG2_INTERFACE_INFO info{};
      NameInto(info.Name, EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE);
      info.IfType = 1;  // Ethernet
      info.HwAddressSize = 6;
      info.HwAddress.Addr[0] = 0x02;  // a locally administered address
      info.HwAddress.Addr[5] = 0x01;
      return CopyOut(size, data, &info, sizeof(info));
    }
    case Ip4Config2DataTypePolicy: return CopyOut(size, data, &policy4_, sizeof(policy4_));
    case Ip4Config2DataTypeDnsServer:
      return CopyOut(size, data, dns4_.data(), dns4_.size() * sizeof(EFI_IPv4_ADDRESS));
    // Known types that have no value here, unlike the default case, where the type itself is
    // invalid.
    case Ip4Config2DataTypeManualAddress:
    case Ip4Config2DataTypeGateway: return EFI_NOT_FOUND;
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS IpConfig::SetData4(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN size, const void* data) {
  switch (type) {
    case Ip4Config2DataTypeDnsServer: {
      std::vector<EFI_IPv4_ADDRESS> servers;
      const EFI_STATUS status = ReadList(size, data, &servers);
      // A malformed buffer leaves the old list in force and signals nothing. A size of 0 is valid
      // and clears the list.
      if (!EfiError(status)) SetDnsServers4(std::move(servers));
      return status;
    }
    case Ip4Config2DataTypePolicy:
      if (size != sizeof(policy4_)) return EFI_BAD_BUFFER_SIZE;
      if (data == nullptr) return EFI_INVALID_PARAMETER;
      std::memcpy(&policy4_, data, sizeof(policy4_));
      SignalChange(false, type);
      return EFI_SUCCESS;
    case Ip4Config2DataTypeInterfaceInfo: return EFI_WRITE_PROTECTED;
    case Ip4Config2DataTypeManualAddress:
    case Ip4Config2DataTypeGateway: return EFI_UNSUPPORTED;
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS IpConfig::GetData6(EFI_IP6_CONFIG_DATA_TYPE type, UINTN* size, void* data) {
  switch (type) {
    case Ip6ConfigDataTypeInterfaceInfo: {
      EFI_IP6_CONFIG_INTERFACE_INFO info{};
      NameInto(info.Name, EFI_IP6_CONFIG_INTERFACE_INFO_NAME_SIZE);
      info.IfType = 1;
      info.HwAddressSize = 6;
      info.HwAddress.Addr[0] = 0x02;
      info.HwAddress.Addr[5] = 0x01;
      return CopyOut(size, data, &info, sizeof(info));
    }
    case Ip6ConfigDataTypePolicy: return CopyOut(size, data, &policy6_, sizeof(policy6_));
    // Zero is a real value here, so it is returned with its full length rather than as
    // EFI_NOT_FOUND.
    case Ip6ConfigDataTypeDupAddrDetectTransmits: {
      const EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS none{0};
      return CopyOut(size, data, &none, sizeof(none));
    }
    case Ip6ConfigDataTypeDnsServer:
      return CopyOut(size, data, dns6_.data(), dns6_.size() * sizeof(EFI_IPv6_ADDRESS));
    case Ip6ConfigDataTypeAltInterfaceId:
    case Ip6ConfigDataTypeManualAddress:
    case Ip6ConfigDataTypeGateway: return EFI_NOT_FOUND;
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS IpConfig::SetData6(EFI_IP6_CONFIG_DATA_TYPE type, UINTN size, const void* data) {
  switch (type) {
    case Ip6ConfigDataTypeDnsServer: {
      std::vector<EFI_IPv6_ADDRESS> servers;
      const EFI_STATUS status = ReadList(size, data, &servers);
      if (!EfiError(status)) SetDnsServers6(std::move(servers));
      return status;
    }
    case Ip6ConfigDataTypePolicy:
      if (size != sizeof(policy6_)) return EFI_BAD_BUFFER_SIZE;
      if (data == nullptr) return EFI_INVALID_PARAMETER;
      std::memcpy(&policy6_, data, sizeof(policy6_));
      SignalChange(true, type);
      return EFI_SUCCESS;
    case Ip6ConfigDataTypeInterfaceInfo: return EFI_WRITE_PROTECTED;
    // Duplicate address detection can be read, as zero, but not set.
    case Ip6ConfigDataTypeAltInterfaceId:
    case Ip6ConfigDataTypeDupAddrDetectTransmits:
    case Ip6ConfigDataTypeManualAddress:
    case Ip6ConfigDataTypeGateway: return EFI_UNSUPPORTED;
    default: return EFI_INVALID_PARAMETER;
  }
}

// The limit is the family's first invalid type number, which lets both protocols share this code.
// Type numbers start at zero in each family, so the family is part of the key: one event may be
// registered for several types or both families, but the same triple only once.
EFI_STATUS IpConfig::Register(bool ipv6, UINT32 type, UINT32 limit, EFI_EVENT event) {
  if (event == nullptr || type >= limit) return EFI_INVALID_PARAMETER;
  const bool known = std::any_of(notifies_.begin(), notifies_.end(), [&](const Notify& n) {
    return n.ipv6 == ipv6 && n.type == type && n.event == event;
  });
  if (known) return EFI_ACCESS_DENIED;
  notifies_.push_back({ipv6, type, event});
  return EFI_SUCCESS;
}

// Needs the exact triple given to Register, which admits no duplicates, so at most one entry goes.
EFI_STATUS IpConfig::Unregister(bool ipv6, UINT32 type, UINT32 limit, EFI_EVENT event) {
  if (event == nullptr || type >= limit) return EFI_INVALID_PARAMETER;
  const size_t removed = std::erase_if(notifies_, [&](const Notify& n) {
    return n.ipv6 == ipv6 && n.type == type && n.event == event;
  });
  return removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void IpConfig::SignalChange(bool ipv6, UINT32 type) {
  // Iterates over a copy because a signalled listener may register or unregister, which would
  // invalidate iterators into the live list. Such changes count from the next signal on.
  const std::vector<Notify> snapshot = notifies_;
  for (const Notify& notify : snapshot) {
    if (notify.ipv6 == ipv6 && notify.type == type) services_.Signal(notify.event);
  }
}

}  // namespace tessaro::host::net
