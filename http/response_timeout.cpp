// The time limit of the response reads: one count of seconds from the
// platform per worker run, armed afresh before every read.

#include "http/response.h"
#include "tls/pcd.h"

namespace {

constexpr UINT64 TicksPerSecond = 10000000;  // 100 ns units

// Without a PCD protocol there is no configured value; a read must still
// end when the server has gone quiet, so the limit of the TLS handshake
// serves.
constexpr UINT64 ResponseTimeoutFallbackSeconds = 60;

}  // namespace

UINT64 ResponseTimeoutTicks() {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  UINT64 Seconds = Pcd != nullptr ? Pcd->Get64(&gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds)
                                  : ResponseTimeoutFallbackSeconds;
  UINT64 Ticks = 0;
  // A count too large for the clock means no practical limit.
  if (__builtin_mul_overflow(Seconds, TicksPerSecond, &Ticks)) {
    Ticks = ~UINT64(0);
  }
  return Ticks;
}

EFI_STATUS ArmResponseTimer(HttpInstance *Instance, UINT64 Ticks) {
  if (Instance->TimeoutTimer == nullptr) {
    EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Instance->TimeoutTimer);
    if (EFI_ERROR(Status)) {
      Instance->TimeoutTimer = nullptr;
      return Status;
    }
  }
  return ArmTimerAfresh(Instance->TimeoutTimer, Ticks);
}

VOID DisarmResponseTimer(HttpInstance *Instance) { gBS->SetTimer(Instance->TimeoutTimer, TimerCancel, 0); }
