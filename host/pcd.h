#pragma once
// The platform configuration database behind EFI_PCD_PROTOCOL: a table of
// values keyed by (token-space GUID, token number). A token nobody set reads
// as 0 (GetPtr: null, GetSize: 0). Callbacks on set are not provided.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "efi/efi_pcd.h"
#include "host/guid.h"

namespace tessaro::host {

class Pcd {
public:
  Pcd();
  Pcd(const Pcd &) = delete;
  Pcd &operator=(const Pcd &) = delete;

  // The interface installed in the protocol database.
  EFI_PCD_PROTOCOL *Protocol() { return &Table; }

  // ---- for tests and tools ----
  void Set8(const EFI_GUID &Space, UINTN Token, uint8_t Value) { SetValue(Space, Token, Value, 1); }
  void Set16(const EFI_GUID &Space, UINTN Token, uint16_t Value) {
    SetValue(Space, Token, Value, 2);
  }
  void Set32(const EFI_GUID &Space, UINTN Token, uint32_t Value) {
    SetValue(Space, Token, Value, 4);
  }
  void Set64(const EFI_GUID &Space, UINTN Token, uint64_t Value) {
    SetValue(Space, Token, Value, 8);
  }
  void SetBool(const EFI_GUID &Space, UINTN Token, bool Value) {
    SetValue(Space, Token, Value ? 1 : 0, 1);
  }
  void SetPtr(const EFI_GUID &Space, UINTN Token, std::span<const uint8_t> Bytes);
  void Unset(const EFI_GUID &Space, UINTN Token);
  void Clear() { Tokens.clear(); }

  // Little-endian value of the token's first bytes (0 when unset).
  uint64_t Get(const EFI_GUID &Space, UINTN Token) const;
  void *GetPtr(const EFI_GUID &Space, UINTN Token);
  size_t GetSize(const EFI_GUID &Space, UINTN Token) const;
  // Token after Token in Space (0 starts), or 0 after the last.
  UINTN NextToken(const EFI_GUID &Space, UINTN Token) const;
  // Token space after Space (null starts), or null after the last.
  const EFI_GUID *NextTokenSpace(const EFI_GUID *Space) const;

private:
  struct KeyLess {
    bool operator()(const std::pair<EFI_GUID, UINTN> &A, const std::pair<EFI_GUID, UINTN> &B) const;
  };
  void SetValue(const EFI_GUID &Space, UINTN Token, uint64_t Value, size_t Size);

  EFI_PCD_PROTOCOL Table;
  std::map<std::pair<EFI_GUID, UINTN>, std::vector<uint8_t>, KeyLess> Tokens;
};

} // namespace tessaro::host
