// The strict reading of a response head: ScanHeaderBlock under random cuts,
// ParseStatusLine on the first line, CreateResponseParser on the fields.
// The input is the bytes a server sends (byte 0 seeds the cuts). The scan of
// the whole input and of the input in pieces must agree on the status and
// the block's end; a block found holds no forbidden control byte, is at most
// HeaderBlockLimit long and ends with "\r\n\r\n"; a status line read is
// "HTTP/1.x ddd"; the fields of a block found ("Name: value" lines) frame
// the body one way or fail with EFI_PROTOCOL_ERROR; nothing leaks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz_firmware.h"
#include "message/response_framing.h"
#include "support/base.h"

namespace {

struct Scan {
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Block = 0;
};

Scan ScanInPieces(const std::string &Bytes, const std::vector<size_t> &Cuts) {
  Scan Result;
  UINTN Resume = 0;
  for (size_t Index = 0; Index <= Cuts.size(); ++Index) {
    const size_t Held = Index < Cuts.size() ? Cuts[Index] : Bytes.size();
    // Exactly the bytes held so far: a read past them is caught by ASan.
    std::vector<CHAR8> Copy(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Held));
    Result.Status = ScanHeaderBlock(Copy.empty() ? "" : Copy.data(), Held, &Resume, &Result.Block);
    if (EFI_ERROR(Result.Status) || Result.Block != 0) break;
  }
  return Result;
}

bool Forbidden(char Byte) {
  auto Value = static_cast<unsigned char>(Byte);
  return (Value < 0x20 && Byte != '\t' && Byte != '\r' && Byte != '\n') || Value == 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  tessaro::fuzz::LeakCheck Leaks;
  const std::string Bytes(reinterpret_cast<const char *>(Data) + 1, Size - 1);
  const Scan Whole = ScanInPieces(Bytes, {});
  std::minstd_rand Random(Data[0] * 65599u + static_cast<uint32_t>(Bytes.size()));
  std::vector<size_t> Cuts;
  const uint32_t Density = 1 + Data[0] % 16;
  for (size_t Offset = 1; Offset < Bytes.size(); ++Offset) {
    if (Random() % Density == 0) Cuts.push_back(Offset);
  }
  const Scan Pieces = ScanInPieces(Bytes, Cuts);
  if (Pieces.Status != Whole.Status || Pieces.Block != Whole.Block) std::abort();
  if (EFI_ERROR(Whole.Status) || Whole.Block == 0) return 0;

  const std::string Block = Bytes.substr(0, Whole.Block);
  if (Block.size() > HeaderBlockLimit || Block.compare(Block.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
  for (char Byte : Block) {
    if (Forbidden(Byte)) std::abort();
  }
  const size_t LineEnd = Block.find("\r\n");
  UINT64 Number = 0;
  if (ParseStatusLine(Block.data(), LineEnd, &Number) == EFI_SUCCESS &&
      (Number > 999 || Block.compare(0, 7, "HTTP/1.") != 0)) {
    std::abort();
  }

  // The fields, one per line, split at the first ":".
  std::vector<std::string> Names;
  std::vector<std::string> Values;
  for (size_t At = LineEnd + 2; At < Block.size();) {
    const size_t End = Block.find("\r\n", At);
    const std::string Line = Block.substr(At, End - At);
    At = End + 2;
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    Names.push_back(Line.substr(0, Colon));
    Values.push_back(Line.substr(Colon + 1));
  }
  std::vector<EFI_HTTP_HEADER> Headers;
  for (size_t Index = 0; Index < Names.size(); ++Index) {
    Headers.push_back({Names[Index].data(), Values[Index].data()});
  }
  MessageParser *Parser = nullptr;
  EFI_STATUS Status = CreateResponseParser(HttpMethodGet, HTTP_STATUS_200_OK, Headers.size(),
                                           Headers.empty() ? nullptr : Headers.data(), nullptr, nullptr, &Parser);
  if (Status == EFI_SUCCESS) {
    const int Framings = (Parser->Chunked ? 1 : 0) + (Parser->ToClose ? 1 : 0) + (Parser->BodyLengthKnown ? 1 : 0);
    if (Framings != 1 || (Parser->ToClose && !Parser->ConnectionEnds)) std::abort();
    FreePoolBytes(Parser);
  } else if (Status != EFI_PROTOCOL_ERROR || Parser != nullptr) {
    std::abort();
  }
  return 0;
}
