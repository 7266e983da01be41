// Driver-wide tables and the pool and text helpers of base.h.

#include "support/base.h"

EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS ArmTimerAfresh(EFI_EVENT Timer, UINT64 Ticks) {
  // CheckEvent resets a signaled event that has no notify function. Its status is dropped because
  // an unsignaled timer is just as good here.
  gBS->CheckEvent(Timer);
  return gBS->SetTimer(Timer, TimerRelative, Ticks);
}

VOID *AllocatePoolBytes(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateZeroPoolBytes(UINTN Size) {
  VOID *Buffer = AllocatePoolBytes(Size);
  // A failed allocation must not reach ZeroBytes, which would write through null.
  if (Buffer != nullptr) {
    ZeroBytes(Buffer, Size);
  }
  return Buffer;
}

VOID FreePoolBytes(VOID *Buffer) {
  if (Buffer != nullptr) {
    gBS->FreePool(Buffer);
  }
}

UINTN AsciiLength(const CHAR8 *Text) {
  UINTN Length = 0;
  // There is no bound and no null check: Text must be a NUL-terminated string.
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}
