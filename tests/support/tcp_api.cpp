/*
 * Turns an event signal into a BOOLEAN that a polling loop can read.
 */
#include "support/tcp_api.h"

namespace tessaro::testing {

void EFIAPI SetFlag(EFI_EVENT Event, VOID* Context) {
  if (Event != nullptr && Context != nullptr) *static_cast<BOOLEAN*>(Context) = TRUE;
}

}  // namespace tessaro::testing
