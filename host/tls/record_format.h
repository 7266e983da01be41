// TLS record framing as the firmware's callers exchange it with the TLS
// protocol: wire records (RFC 8446 5.1, RFC 5246 6.2) and the plaintext records
// handed to and returned by ProcessPacket, whose header has the same five
// bytes but carries its 16-bit length in the host's own byte order.
#pragma once

#include "efi/efi_tls.h"

#include "host/tls/record_channel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace tessaro::host::tls {

inline constexpr size_t kRecordHeaderSize = 5;
// Largest plaintext of one record, RFC 8446 5.1 and RFC 5246 6.2.1.
inline constexpr size_t kMaxRecordPlaintext = 16384;
// Largest growth from plaintext to ciphertext body: 256 bytes in TLS 1.3
// (RFC 8446 5.2), 2048 in TLS 1.2 (RFC 5246 6.2.3).
inline constexpr size_t kMaxExpansionTls13 = 256;
inline constexpr size_t kMaxExpansionTls12 = 2048;

// The only content type that carries plaintext across ProcessPacket.
inline constexpr uint8_t kContentApplicationData = 23;

// Writes a plaintext record header: the length in native byte order.
inline void WritePlaintextHeader(uint8_t *at, uint8_t type, EFI_TLS_VERSION version, uint16_t length) {
  at[0] = type;
  at[1] = version.Major;
  at[2] = version.Minor;
  std::memcpy(at + 3, &length, sizeof length);
}

// Walks a fragment table as one byte stream, records possibly straddling
// fragments.
class FragmentCursor {
 public:
  explicit FragmentCursor(std::span<const ByteView> views) : views_(views) { SkipEmpty(); }

  bool AtEnd() const { return index_ == views_.size(); }

  // Copies the next `size` bytes to `out` and moves past them; false, and
  // nothing moved, when fewer remain.
  bool Read(uint8_t *out, size_t size);

  // The next `size` bytes without copying when they lie in one fragment,
  // else copied into `scratch` (which keeps its capacity for the next time).
  // Empty optional when fewer than `size` bytes remain.
  std::optional<ByteView> Take(size_t size, std::vector<uint8_t> &scratch);

  // Moves past `size` bytes; false when fewer remain.
  bool Skip(size_t size);

 private:
  size_t Remaining() const;
  void Advance(size_t size, uint8_t *copy_to);
  void SkipEmpty();

  std::span<const ByteView> views_;
  size_t index_ = 0;
  size_t offset_ = 0;
};

// Header of one plaintext record as read from the cursor.
struct PlaintextHeader {
  uint8_t type;
  uint16_t length;  // native byte order on input
};
std::optional<PlaintextHeader> ReadPlaintextHeader(FragmentCursor &cursor);

}  // namespace tessaro::host::tls
