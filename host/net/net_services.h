// What the emulated network stack needs from the host firmware, kept to an
// interface so the TCP and DNS engines can be tested with or without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "efi/efi_types.h"
#include "host/clock.h"

namespace tessaro::host::net {

// One round of waiting, as a child's Poll asks for it when it made no
// progress: a descriptor to watch (or -1) and a deadline on the firmware's
// clock (or none). The wait may end earlier for any other reason.
struct WaitRequest {
  int descriptor = -1;
  short events = 0;
  std::optional<uint64_t> deadline;
  // Until then the wait polls without sleeping: an answer is due any moment
  // (see TcpSession::NextWait).
  std::optional<uint64_t> spin_until;
};

// Something that makes progress without waiting and says what would wake
// it: a TCP session or a DNS child.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // True when a token is waiting on it.
  virtual bool Busy() const = 0;
  virtual WaitRequest NextWait() const = 0;
  // The progress a Poll makes, without waiting. True when something moved.
  virtual bool Progress() = 0;
  // Received bytes that no pending token asks for yet (`bytes`), and how
  // many the caller has taken so far (`taken`, which moves with every
  // read). A caller between two reads (two records of a handshake, say) is
  // about to ask for them, so the virtual clock must not jump past them.
  struct Unread {
    size_t bytes = 0;
    uint64_t taken = 0;
    friend bool operator==(const Unread&, const Unread&) = default;
  };
  virtual Unread UnreadData() const { return {}; }
};

class NetServices {
 public:
  virtual ~NetServices() = default;
  // The firmware's clock, 100 ns units.
  virtual uint64_t Now() = 0;
  // Completes a token: the caller has already written its Status.
  virtual void Signal(EFI_EVENT event) = 0;
  // Blocks until the request may be satisfied, a timer falls due, or other
  // firmware work becomes ready. Never burns a core.
  virtual void Wait(const WaitRequest& request) = 0;
  // Boot-services pool memory, for results that become the caller's.
  virtual void* AllocatePool(size_t size) = 0;
  virtual void FreePool(void* buffer) = 0;
};

}  // namespace tessaro::host::net
