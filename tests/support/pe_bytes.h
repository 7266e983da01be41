// Where things sit in the bytes of a PE32+ image file, for tests that spoil
// a signed image on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessaro::testing {

// The file offset of the first section's raw data (PointerToRawData of the
// first section header): in the images this build links, the start of the
// code. The image is trusted to be a well-formed PE file.
inline std::size_t FirstSectionRawOffset(const void *image) {
  const auto *bytes = static_cast<const std::uint8_t *>(image);
  std::uint32_t pe = 0;  // e_lfanew: where "PE\0\0" starts
  std::memcpy(&pe, bytes + 0x3C, 4);
  std::uint16_t optional_size = 0;  // SizeOfOptionalHeader of the COFF header
  std::memcpy(&optional_size, bytes + pe + 4 + 16, 2);
  std::uint32_t first_raw = 0;
  std::memcpy(&first_raw, bytes + pe + 4 + 20 + optional_size + 20, 4);
  return first_raw;
}

}  // namespace tessaro::testing
