// probe: an EFI application for the tests of StartImage, Exit and the check
// of what an application leaves behind. The first word of its load options
// says what it does:
//   echo            prints "probe: [<load options>]" and returns EFI_SUCCESS
//   exit-data       calls Exit from a nested call with EFI_ABORTED and the
//                   exit data "probe: aborted on purpose"
//   exit-success    calls Exit with EFI_SUCCESS and exit data (which UEFI
//                   ignores with success)
//   return-error    returns EFI_DEVICE_ERROR
//   leak-pool       returns leaving an allocation
//   leak-event      returns leaving an event open
//   leak-protocol   returns leaving a protocol installed on a new handle

#include "efi/efi.h"

namespace {

CHAR16 kExitText[] = u"probe: aborted on purpose";
// What leak-protocol installs: any interface will do.
EFI_GUID kProbeProtocolGuid = {0x5D0B6C21, 0x7E4A, 0x4F19, {0x9C, 0x3E, 0x21, 0x8A, 0x6B, 0x40, 0xD7, 0x13}};
UINT64 kProbeInterface = 0;

bool StartsWith(const CHAR16 *Options, UINTN Count, const char *Word) {
  UINTN I = 0;
  for (; Word[I] != '\0'; ++I) {
    if (I >= Count || Options[I] != static_cast<CHAR16>(Word[I])) {
      return false;
    }
  }
  return I == Count || Options[I] == ' ' || Options[I] == 0;
}

// Exit from a few calls down: the frames between go with the jump back.
[[noreturn]] __attribute__((noinline)) void ExitNow(EFI_HANDLE Image, EFI_BOOT_SERVICES *Bs,
                                                    EFI_STATUS Status) {
  CHAR16 *Data = nullptr;
  const UINTN Size = sizeof(kExitText);
  Bs->AllocatePool(EfiLoaderData, Size, reinterpret_cast<VOID **>(&Data));
  Bs->CopyMem(Data, kExitText, Size);
  Bs->Exit(Image, Status, Size, Data);
  for (;;) {
  }
}

[[noreturn]] __attribute__((noinline)) void ExitDeep(EFI_HANDLE Image, EFI_BOOT_SERVICES *Bs,
                                                     EFI_STATUS Status, int Depth) {
  if (Depth > 0) {
    ExitDeep(Image, Bs, Status, Depth - 1);
  }
  ExitNow(Image, Bs, Status);
}

void Echo(EFI_SYSTEM_TABLE *St, const CHAR16 *Options, UINTN Count) {
  CHAR16 Line[600] = u"probe: [";
  UINTN At = 8;
  for (UINTN I = 0; I < Count && Options[I] != 0 && At < 590; ++I) {
    Line[At++] = Options[I];
  }
  Line[At++] = ']';
  Line[At++] = '\r';
  Line[At++] = '\n';
  Line[At] = 0;
  St->ConOut->OutputString(St->ConOut, Line);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ProbeMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE *St) {
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                         reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  const UINTN Count = Options != nullptr ? Loaded->LoadOptionsSize / sizeof(CHAR16) : 0;
  if (StartsWith(Options, Count, "echo")) {
    Echo(St, Options, Count);
  } else if (StartsWith(Options, Count, "exit-data")) {
    ExitDeep(Image, Bs, EFI_ABORTED, 3);
  } else if (StartsWith(Options, Count, "exit-success")) {
    ExitDeep(Image, Bs, EFI_SUCCESS, 1);
  } else if (StartsWith(Options, Count, "return-error")) {
    Status = EFI_DEVICE_ERROR;
  } else if (StartsWith(Options, Count, "leak-pool")) {
    VOID *Left = nullptr;
    Status = Bs->AllocatePool(EfiLoaderData, 100, &Left);
  } else if (StartsWith(Options, Count, "leak-event")) {
    EFI_EVENT Left = nullptr;
    Status = Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Left);
  } else if (StartsWith(Options, Count, "leak-protocol")) {
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, &kProbeProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &kProbeInterface);
  } else {
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}
