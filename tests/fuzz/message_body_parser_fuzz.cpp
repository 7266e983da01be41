// ParseBodyBytes under random cuts. The input picks the framing (byte 0:
// even for chunked, odd for Content-Length with the value written up to the
// first newline; bit 1: the strict framing of CreateResponseParser; bit 2:
// strict, with no framing field, so the body runs to the close, and bit 3
// then leaves the chunked or Content-Length field out), a seed for the cuts
// (byte 1) and the body (the rest). Walks with the strict framing end with
// the server's clean close (EndBodyAtClose).
// The walk of the whole body, of one cut and of many random cuts must
// report the same data bytes, the same end and the same status; events
// stay inside their piece; nothing leaks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_firmware.h"
#include "support/body_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  tessaro::fuzz::LeakCheck Leaks;
  std::string_view Input(reinterpret_cast<const char *>(Data) + 2, Size - 2);
  tessaro::test::BodyFraming Framing;
  Framing.Strict = (Data[0] & 6) != 0;
  Framing.Closes = Framing.Strict;
  if ((Data[0] & 12) == 12) {
    // Neither field: every byte is body, until the close.
  } else if ((Data[0] & 1) == 0) {
    Framing.Headers.push_back({"Transfer-Encoding", "chunked"});
  } else {
    const size_t Newline = Input.find('\n');
    const std::string_view Value = Input.substr(0, Newline);
    Framing.Headers.push_back({"Content-Length", std::string(Value.substr(0, Value.find('\0')))});
    Input = Newline == std::string_view::npos ? std::string_view() : Input.substr(Newline + 1);
  }

  const tessaro::test::BodyWalk Whole = tessaro::test::WalkBody(Framing, Input, {});
  if (Whole.EventOutsidePiece || Whole.EventAfterComplete || Whole.CompleteEvents > 1) {
    std::abort();
  }
  // A body to the close is every byte, ended by the close and nothing else.
  if ((Data[0] & 12) == 12 && (Whole.Status != EFI_SUCCESS || Whole.Data != Input || Whole.End != Input.size())) {
    std::abort();
  }
  if (Input.size() < 2) {
    return 0;
  }
  std::minstd_rand Random(Data[1] * 65599u + static_cast<uint32_t>(Input.size()));
  const size_t Single = 1 + Random() % (Input.size() - 1);
  if (!(tessaro::test::WalkBody(Framing, Input, {Single}) == Whole)) {
    std::abort();
  }
  std::vector<size_t> Cuts;
  const uint32_t Density = 1 + Data[1] % 8;
  for (size_t Offset = 1; Offset < Input.size(); ++Offset) {
    if (Random() % Density == 0) {
      Cuts.push_back(Offset);
    }
  }
  if (!(tessaro::test::WalkBody(Framing, Input, Cuts) == Whole)) {
    std::abort();
  }
  return 0;
}
