#pragma once
// What the firmware keeps of one loaded image besides its loaded-image
// protocol: how to start it, what kind it is, the memory behind its load
// options and file path, the way back from Exit, and, for an application,
// what it made while it ran (the check when it ends names what is left).

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "efi/efi_system_table.h"
#include "host/pe_loader.h"

namespace tessaro::host {

struct ImageRecord {
  struct Installed {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    void *Interface;
  };

  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  // PE subsystem; 0 for an entry linked into the process (a driver).
  uint16_t Subsystem = 0;
  // The mapping's range: calls from inside it are the image's own.
  uintptr_t Begin = 0;
  uintptr_t End = 0;
  bool Started = false;

  std::u16string LoadOptions;       // null-terminated, what LoadOptions points at
  std::vector<uint8_t> FilePath;    // device path bytes, what FilePath points at

  // Exit longjmps here, back into StartImage, with these set.
  std::jmp_buf ExitJump;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;

  std::vector<EFI_EVENT> Events;
  std::vector<Installed> Protocols;

  bool Application() const { return Subsystem == kPeSubsystemEfiApplication; }
  bool Contains(const void *Address) const {
    auto At = reinterpret_cast<uintptr_t>(Address);
    return At >= Begin && At < End;
  }
};

} // namespace tessaro::host
