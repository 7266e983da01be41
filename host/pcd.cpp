// PCD values and the EFI_PCD_PROTOCOL functions over them.

#include "host/pcd.h"

#include <cstring>

#include "host/firmware.h"

namespace tessaro::host {

namespace {

// The PCD functions find the table through the firmware that is booted.
Pcd *Current() {
  Firmware *F = Firmware::Current();
  return F != nullptr ? &F->pcd() : nullptr;
}

const EFI_GUID &SpaceOrDefault(const EFI_GUID *Guid) {
  // A null token space means the default one; this platform has only its own.
  return Guid != nullptr ? *Guid : gPlatformPcdTokenSpaceGuid;
}

// Takes the store's 64-bit value and keeps the low sizeof(T) bytes: a token set to 0x1234 reads as
// 0x34 through PcdGet8. With no firmware booted the result is 0.
template <typename T>
T ReadAs(const EFI_GUID *Guid, UINTN Token) {
  Pcd *Store = Current();
  return Store != nullptr ? static_cast<T>(Store->Get(SpaceOrDefault(Guid), Token)) : T{};
}

VOID EFIAPI PcdSetSku(UINTN) {}
UINT8 EFIAPI PcdGet8(CONST EFI_GUID *Guid, UINTN Token) {
  return ReadAs<UINT8>(Guid, Token);
}
UINT16 EFIAPI PcdGet16(CONST EFI_GUID *Guid, UINTN Token) {
  return ReadAs<UINT16>(Guid, Token);
}
UINT32 EFIAPI PcdGet32(CONST EFI_GUID *Guid, UINTN Token) {
  return ReadAs<UINT32>(Guid, Token);
}
UINT64 EFIAPI PcdGet64(CONST EFI_GUID *Guid, UINTN Token) {
  return ReadAs<UINT64>(Guid, Token);
}
BOOLEAN EFIAPI PcdGetBool(CONST EFI_GUID *Guid, UINTN Token) {
  // Read at full width before the test. Narrowed to a byte, a stored 0x0100 would become 0 and
  // read as FALSE.
  return ReadAs<UINT64>(Guid, Token) != 0;
}

// The pointer leads into the table's own bytes, not to a copy. Setting the token again replaces
// those bytes, so a caller must fetch the pointer anew after a set.
VOID *EFIAPI PcdGetPtr(CONST EFI_GUID *Guid, UINTN Token) {
  Pcd *Store = Current();
  return Store != nullptr ? Store->GetPtr(SpaceOrDefault(Guid), Token) : nullptr;
}

UINTN EFIAPI PcdGetSize(CONST EFI_GUID *Guid, UINTN Token) {
  Pcd *Store = Current();
  return Store != nullptr ? Store->GetSize(SpaceOrDefault(Guid), Token) : 0;
}

template <typename T>
EFI_STATUS WriteAs(const EFI_GUID *Guid, UINTN Token, T Value) {
  Pcd *Store = Current();
  if (Store == nullptr) {
    return EFI_NOT_READY;
  }
  // The width of T picks the setter and with it the stored size. A token last written by PcdSet8
  // has size 1 afterwards, even if it held eight bytes before.
  switch (sizeof(T)) {
  case 1:
    Store->Set8(SpaceOrDefault(Guid), Token, static_cast<uint8_t>(Value));
    break;
  case 2:
    Store->Set16(SpaceOrDefault(Guid), Token, static_cast<uint16_t>(Value));
    break;
  case 4:
    Store->Set32(SpaceOrDefault(Guid), Token, static_cast<uint32_t>(Value));
    break;
  default:
    Store->Set64(SpaceOrDefault(Guid), Token, static_cast<uint64_t>(Value));
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcdSet8(CONST EFI_GUID *Guid, UINTN Token, UINT8 Value) {
  return WriteAs(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet16(CONST EFI_GUID *Guid, UINTN Token, UINT16 Value) {
  return WriteAs(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet32(CONST EFI_GUID *Guid, UINTN Token, UINT32 Value) {
  return WriteAs(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet64(CONST EFI_GUID *Guid, UINTN Token, UINT64 Value) {
  return WriteAs(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSetBool(CONST EFI_GUID *Guid, UINTN Token, BOOLEAN Value) {
  // T is named here because the conditional expression is an int: deduced, it would store four
  // bytes instead of one.
  return WriteAs<UINT8>(Guid, Token, Value != 0 ? 1 : 0);
}

EFI_STATUS EFIAPI PcdSetPtr(CONST EFI_GUID *Guid, UINTN Token, UINTN *SizeOfValue, VOID *Buffer) {
  Pcd *Store = Current();
  if (Store == nullptr) {
    return EFI_NOT_READY;
  }
  // A null Buffer is accepted with a size of 0; the token then exists with an empty value.
  if (SizeOfValue == nullptr || (*SizeOfValue != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Store->SetPtr(SpaceOrDefault(Guid), Token, {static_cast<const uint8_t *>(Buffer), *SizeOfValue});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcdCallbackOnSet(CONST EFI_GUID *, UINTN, EFI_PCD_PROTOCOL_CALLBACK) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PcdCancelCallback(CONST EFI_GUID *, UINTN, EFI_PCD_PROTOCOL_CALLBACK) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber) {
  Pcd *Store = Current();
  if (Store == nullptr || TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero comes back after the last token of the space as well as for a space without tokens. When
  // the given token has stored bytes it counts as the last one, and the caller gets 0 with
  // EFI_SUCCESS.
  UINTN Next = Store->NextToken(SpaceOrDefault(Guid), *TokenNumber);
  if (Next == 0 && *TokenNumber != 0 && Store->GetSize(SpaceOrDefault(Guid), *TokenNumber) == 0) {
    return EFI_NOT_FOUND; // the token given is not in the space
  }
  *TokenNumber = Next;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcdGetNextTokenSpace(CONST EFI_GUID **Guid) {
  Pcd *Store = Current();
  if (Store == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Guid = Store->NextTokenSpace(*Guid);
  return EFI_SUCCESS;
}

} // namespace

// The initialisers are positional and must follow the member order of EFI_PCD_PROTOCOL. The
// compiler cannot catch every slip: PcdCallbackOnSet and PcdCancelCallback have the same
// signature.
Pcd::Pcd()
    : Table{PcdSetSku,         PcdGet8,         PcdGet16,
            PcdGet32,          PcdGet64,        PcdGetPtr,
            PcdGetBool,        PcdGetSize,      PcdSet8,
            PcdSet16,          PcdSet32,        PcdSet64,
            PcdSetPtr,         PcdSetBool,      PcdCallbackOnSet,
            PcdCancelCallback, PcdGetNextToken, PcdGetNextTokenSpace} {}

// Orders by the GUID's raw bytes, then by token number. This keeps the tokens of one space next to
// each other, which NextToken and NextTokenSpace rely on.
bool Pcd::KeyLess::operator()(const std::pair<EFI_GUID, UINTN> &A,
                              const std::pair<EFI_GUID, UINTN> &B) const {
  int Order = std::memcmp(&A.first, &B.first, sizeof(EFI_GUID));
  return Order != 0 ? Order < 0 : A.second < B.second;
}

// Stores the low Size bytes, least significant first: 0x1234 with Size 2 becomes 34 12. Get puts
// them together in the same order.
void Pcd::SetValue(const EFI_GUID &Space, UINTN Token, uint64_t Value, size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) {
    Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
  }
  Tokens[{Space, Token}] = std::move(Bytes);
}

// The copy is complete before the old value goes, so Bytes may point into the very token being
// set.
void Pcd::SetPtr(const EFI_GUID &Space, UINTN Token, std::span<const uint8_t> Bytes) {
  Tokens[{Space, Token}] = std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

void Pcd::Unset(const EFI_GUID &Space, UINTN Token) {
  Tokens.erase({Space, Token});
}

uint64_t Pcd::Get(const EFI_GUID &Space, UINTN Token) const {
  auto Found = Tokens.find({Space, Token});
  if (Found == Tokens.end()) {
    return 0;
  }
  uint64_t Value = 0;
  for (size_t I = 0; I < Found->second.size() && I < 8; ++I) {
    Value |= static_cast<uint64_t>(Found->second[I]) << (8 * I);
  }
  return Value;
}

void *Pcd::GetPtr(const EFI_GUID &Space, UINTN Token) {
  auto Found = Tokens.find({Space, Token});
  return Found == Tokens.end() || Found->second.empty() ? nullptr : Found->second.data();
}

size_t Pcd::GetSize(const EFI_GUID &Space, UINTN Token) const {
  auto Found = Tokens.find({Space, Token});
  return Found == Tokens.end() ? 0 : Found->second.size();
}

// upper_bound may land on the first token of the following space, hence the GUID comparison. Token
// itself need not exist: with tokens 3 and 7 set, both 3 and 5 lead to 7.
UINTN Pcd::NextToken(const EFI_GUID &Space, UINTN Token) const {
  auto Next = Tokens.upper_bound({Space, Token});
  return Next != Tokens.end() && GuidMatches(Next->first.first, Space) ? Next->first.second : 0;
}

// The highest possible token number makes the search pass over the rest of Space. The result
// points at a key inside the map and lasts until that entry is erased.
const EFI_GUID *Pcd::NextTokenSpace(const EFI_GUID *Space) const {
  auto Next =
      Space == nullptr ? Tokens.begin() : Tokens.upper_bound({*Space, ~static_cast<UINTN>(0)});
  return Next != Tokens.end() ? &Next->first.first : nullptr;
}

} // namespace tessaro::host
