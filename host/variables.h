#pragma once
// The variable store behind GetVariable / SetVariable / GetNextVariableName:
// in memory, keyed by name (UCS-2, compared exactly) and vendor GUID, gone
// with the boot.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "efi/efi_system_table.h"
#include "host/guid.h"

namespace tessaro::host {

// What the store keeps when a test or tool sets a variable without saying.
inline constexpr UINT32 kDefaultVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Variable {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

class Variables {
public:
  // ---- the runtime services, with their UEFI results ----
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                 void *Data) const;
  EFI_STATUS GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) const;
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize,
                 const void *Data);

  // ---- for tests and tools ----
  void Put(std::u16string_view Name, const EFI_GUID &Vendor, std::span<const uint8_t> Data,
           UINT32 Attributes = kDefaultVariableAttributes);
  void Put(std::string_view Utf8Name, const EFI_GUID &Vendor, std::span<const uint8_t> Data,
           UINT32 Attributes = kDefaultVariableAttributes);
  std::optional<Variable> Lookup(std::u16string_view Name, const EFI_GUID &Vendor) const;
  std::optional<Variable> Lookup(std::string_view Utf8Name, const EFI_GUID &Vendor) const;
  bool Remove(std::u16string_view Name, const EFI_GUID &Vendor);
  void Clear() { Store.clear(); }
  size_t Count() const { return Store.size(); }

private:
  struct KeyLess {
    bool operator()(const std::pair<EFI_GUID, std::u16string> &A,
                    const std::pair<EFI_GUID, std::u16string> &B) const;
  };
  using Key = std::pair<EFI_GUID, std::u16string>;
  std::map<Key, Variable, KeyLess> Store;
};

} // namespace tessaro::host
