#pragma once
// The raw value of a UEFI enumeration argument. A caller may pass any
// 32-bit value where UEFI declares an enum (OEM pool types, or plain
// garbage); reading such a parameter as the C++ enum type would be
// undefined, so the EFIAPI functions take its bits instead and check them.

#include <cstdint>
#include <cstring>

namespace tessaro::host {

template <typename Enum>
uint32_t RawEnum(const Enum &Value) {
  static_assert(sizeof(Enum) == sizeof(uint32_t), "UEFI enumerations are 32 bits wide");
  uint32_t Raw;
  std::memcpy(&Raw, &Value, sizeof(Raw));
  return Raw;
}

} // namespace tessaro::host
