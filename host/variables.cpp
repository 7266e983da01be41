// In-memory UEFI variables.

#include "host/variables.h"

#include <cstring>

#include "host/text.h"

namespace tessaro::host {

namespace {

// Attribute bits the store implements; the authenticated kinds need a
// key database this platform does not have.
constexpr UINT32 kSupportedAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_APPEND_WRITE;

// Scans to the terminating zero with no upper bound, so the name must be non-null and terminated;
// Get and Set reject null before calling. The view borrows the caller's memory, hence the copy
// into a std::u16string for each key.
std::u16string_view NameView(const CHAR16 *Name) {
  size_t Length = 0;
  while (Name[Length] != 0) {
    ++Length;
  }
  return {Name, Length};
}

} // namespace

// The vendor GUID decides first, as raw bytes, and the name only breaks ties, so one vendor's
// variables are adjacent in GetNextName's walk. The order is not numeric: on a little-endian host
// a first field of 0x100 (bytes 00 01 00 00) sorts before 1 (bytes 01 00 00 00).
bool Variables::KeyLess::operator()(const Key &A, const Key &B) const {
  int Order = std::memcmp(&A.first, &B.first, sizeof(EFI_GUID));
  return Order != 0 ? Order < 0 : A.second < B.second;
}

EFI_STATUS Variables::Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes,
                          UINTN *DataSize, void *Data) const {
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty name counts as a variable that does not exist, whereas Set refuses it as a bad
  // parameter.
  if (Name[0] == 0) {
    return EFI_NOT_FOUND;
  }
  auto Found = Store.find(Key{*Vendor, std::u16string(NameView(Name))});
  if (Found == Store.end()) {
    return EFI_NOT_FOUND;
  }
  const Variable &V = Found->second;
  // The attributes come back with EFI_BUFFER_TOO_SMALL as well.
  if (Attributes != nullptr) {
    *Attributes = V.Attributes;
  }
  // This test precedes the null check on Data so that a caller can ask for the size: with 10 bytes
  // stored, a null Data and *DataSize 0 yield 10 and EFI_BUFFER_TOO_SMALL. A null Data is an error
  // only when the claimed size would suffice.
  if (*DataSize < V.Data.size()) {
    *DataSize = V.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !V.Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!V.Data.empty()) {
    std::memcpy(Data, V.Data.data(), V.Data.size());
  }
  *DataSize = V.Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS Variables::GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) const {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name given must end within the buffer the caller says it has.
  size_t Units = *NameSize / sizeof(CHAR16);
  // Length counts CHAR16 units and an odd trailing byte is ignored: a *NameSize of 5 allows 2
  // units, terminator included.
  size_t Length = 0;
  while (Length < Units && Name[Length] != 0) {
    ++Length;
  }
  // No terminator was found; a size of 0 or 1 byte also ends here, with both counts zero.
  if (Length == Units) {
    return EFI_INVALID_PARAMETER;
  }
  auto Next = Store.begin();
  if (Length != 0) {
    // The walk keeps no state but the caller's name and GUID, so that pair must still be stored:
    // deleting it between calls ends the walk with EFI_INVALID_PARAMETER.
    auto Current = Store.find(Key{*Vendor, std::u16string(Name, Length)});
    if (Current == Store.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = std::next(Current);
  }
  if (Next == Store.end()) {
    return EFI_NOT_FOUND;
  }
  // In bytes with the terminator, so a name of 4 characters needs 10. When that does not fit, Name
  // and Vendor stay untouched and a retry resumes from the same variable.
  UINTN Needed = (Next->first.second.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next->first.second.c_str(), Needed);
  *Vendor = Next->first.first;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS Variables::Set(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 Attributes,
                          UINTN DataSize, const void *Data) {
  if (Name == nullptr || Name[0] == 0 || Vendor == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kSupportedAttributes) != 0) {
    return (Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                          EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS)) != 0
               ? EFI_UNSUPPORTED
               : EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Appending is a request, not a property of the variable: 0x47 is kept as 0x07, which lets a
  // later append match the stored attributes.
  UINT32 Kept = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  Key K{*Vendor, std::u16string(NameView(Name))};
  auto Found = Store.find(K);
  const auto *Bytes = static_cast<const uint8_t *>(Data);

  // Zero size (not appending) or no access attributes: delete.
  if ((DataSize == 0 && !Append) ||
      (Kept & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
    // Deletion does not compare attributes with the stored ones, and a call without access bits
    // deletes even if it carries data or the append bit.
    if (Found == Store.end()) {
      return EFI_NOT_FOUND;
    }
    Store.erase(Found);
    return EFI_SUCCESS;
  }
  if (Found != Store.end()) {
    // An existing variable keeps its attributes; a rewrite may not change them.
    if (Found->second.Attributes != Kept) {
      return EFI_INVALID_PARAMETER;
    }
    if (Append) {
      Found->second.Data.insert(Found->second.Data.end(), Bytes, Bytes + DataSize);
    } else {
      Found->second.Data.assign(Bytes, Bytes + DataSize);
    }
    return EFI_SUCCESS;
  }
  if (DataSize == 0) {
    return EFI_SUCCESS; // appending nothing to nothing
  }
  // Reached by an append too, which creates the variable when none exists.
  Store.emplace(std::move(K), Variable{Kept, std::vector<uint8_t>(Bytes, Bytes + DataSize)});
  return EFI_SUCCESS;
}

// Bypasses the checks of Set: it replaces data and attributes of an existing variable alike, and
// empty data is stored instead of deleting.
void Variables::Put(std::u16string_view Name, const EFI_GUID &Vendor, std::span<const uint8_t> Data,
                    UINT32 Attributes) {
  Store[Key{Vendor, std::u16string(Name)}] =
      Variable{Attributes, std::vector<uint8_t>(Data.begin(), Data.end())};
}

void Variables::Put(std::string_view Utf8Name, const EFI_GUID &Vendor,
                    std::span<const uint8_t> Data, UINT32 Attributes) {
  Put(Utf8ToUcs2(Utf8Name), Vendor, Data, Attributes);
}

// Returns a copy, which later changes to the store do not affect.
std::optional<Variable> Variables::Lookup(std::u16string_view Name, const EFI_GUID &Vendor) const {
  auto Found = Store.find(Key{Vendor, std::u16string(Name)});
  if (Found == Store.end()) {
    return std::nullopt;
  }
  return Found->second;
}

std::optional<Variable> Variables::Lookup(std::string_view Utf8Name, const EFI_GUID &Vendor) const {
  return Lookup(Utf8ToUcs2(Utf8Name), Vendor);
}

bool Variables::Remove(std::u16string_view Name, const EFI_GUID &Vendor) {
  return Store.erase(Key{Vendor, std::u16string(Name)}) != 0;
}

} // namespace tessaro::host
