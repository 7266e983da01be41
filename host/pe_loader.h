#pragma once
// A loader for PE32+ UEFI images (the PE/COFF format of the Microsoft
// Portable Executable specification, as UEFI uses it): checks an image file,
// maps its sections into this process with the protections they ask for
// and applies its base relocations. Firmware::LoadImageFile and
// LoadImageBytes start what it maps.
//
// Only what this firmware can run is accepted: x86-64, the boot-service
// driver subsystem, relocatable, no imports (a UEFI image gets everything
// through the system table). Every offset, size and relocation of the file
// is checked before it is used, so a malformed file is refused, never
// followed out of its bounds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_system_table.h"

namespace tessaro::host {

// PE/COFF constants the loader checks.
inline constexpr uint16_t kPeMachineX64 = 0x8664;
inline constexpr uint16_t kPeMagicPe32Plus = 0x20B;
inline constexpr uint16_t kPeSubsystemEfiApplication = 10;
inline constexpr uint16_t kPeSubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t kPeSubsystemEfiRuntimeDriver = 12;

// One image mapped into the process: an anonymous mapping of SizeOfImage
// bytes holding the headers and the sections, relocated to where it lies,
// each page with the protection of the sections in it (headers read-only).
// Unmapped by the destructor.
class MappedImage {
public:
  // Checks File and maps it. EFI_LOAD_ERROR: malformed (bad signature,
  // header, section or relocation out of bounds); EFI_UNSUPPORTED: well
  // formed but not runnable here (other machine, subsystem or relocation
  // type, imports, stripped relocations); EFI_OUT_OF_RESOURCES: no memory. On
  // error *Image stays null and *Why says what was wrong.
  static EFI_STATUS Map(std::span<const uint8_t> File, std::unique_ptr<MappedImage> *Image,
                        std::string *Why = nullptr);
  ~MappedImage();
  MappedImage(const MappedImage &) = delete;
  MappedImage &operator=(const MappedImage &) = delete;

  void *Base() const { return Mapping; }
  uint64_t Size() const { return ImageSize; }
  EFI_IMAGE_ENTRY_POINT Entry() const { return EntryPoint; }
  uint16_t Subsystem() const { return ImageSubsystem; }
  // How many relocations were applied (DIR64 entries).
  size_t Relocations() const { return Relocated; }

  // Images mapped in this process now: a refused image must leave this as
  // it was.
  static size_t LiveCount();

private:
  MappedImage() = default;

  void *Mapping = nullptr;
  size_t MappingSize = 0;
  uint64_t ImageSize = 0;
  EFI_IMAGE_ENTRY_POINT EntryPoint = nullptr;
  uint16_t ImageSubsystem = 0;
  size_t Relocated = 0;
};

// Reads a whole file: EFI_NOT_FOUND when it cannot be opened,
// EFI_LOAD_ERROR when it cannot be read.
EFI_STATUS ReadImageFile(const std::string &Path, std::vector<uint8_t> *Bytes,
                         std::string *Why = nullptr);

} // namespace tessaro::host
