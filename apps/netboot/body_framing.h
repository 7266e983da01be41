#pragma once
// Where a response body ends, from its own framing: a Content-Length, or
// the chunked coding (sizes, extensions, trailers). The body's bytes, with
// the chunk framing taken out, are counted and run through CRC-32.

#include "efi/efi_http.h"

namespace netboot {

class BodyFraming {
public:
  // From the response's header fields. EFI_UNSUPPORTED when the body would
  // end only with the connection (neither framing), EFI_PROTOCOL_ERROR for a
  // Content-Length that is not a number.
  EFI_STATUS Start(const EFI_HTTP_HEADER *Headers, UINTN Count, bool NoBody);
  // EFI_PROTOCOL_ERROR when the bytes break the framing or come after its end.
  EFI_STATUS Feed(const UINT8 *Bytes, UINTN Length);
  bool Complete() const { return State == kDone; }
  bool Chunked() const { return IsChunked; }
  UINT64 Size() const { return Received; }
  UINT32 Crc() const { return Crc32; }

private:
  enum StateName {
    kLength,         // Content-Length: Remaining bytes to go
    kChunkSize,      // hex digits of a chunk size
    kChunkExtension, // ";name=value" up to CR
    kChunkSizeLf,
    kChunkData,
    kChunkDataCr,
    kChunkDataLf,
    kTrailerStart,   // a trailer field, or CR of the empty line
    kTrailerField,
    kTrailerLf,
    kFinalLf,
    kDone,
  };

  void Take(const UINT8 *Bytes, UINTN Length);
  EFI_STATUS Step(UINT8 Byte);

  StateName State = kDone;
  bool IsChunked = false;
  UINT64 Remaining = 0;
  int SizeDigits = 0;
  UINT64 Received = 0;
  UINT32 Crc32 = 0;
};

} // namespace netboot
