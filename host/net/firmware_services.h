// NetServices over the host firmware, and the wait source through which the
// firmware's idle loop watches the controller's sockets and fabric.
//
// Sessions registered here make progress whenever the firmware idles (as a
// real network stack makes progress on its timer), not only inside their own
// Poll; a descriptor is watched only while its session has a token waiting,
// so an idle firmware never spins on a readable socket nobody reads.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "host/net/net_services.h"
#include "host/wait_source.h"

namespace tessaro::host {
class Firmware;
}

namespace tessaro::host::net {

class Fabric;

class FirmwareServices final : public NetServices, public WaitSource {
 public:
  explicit FirmwareServices(Firmware& firmware);
  ~FirmwareServices() override;
  // Leaves the firmware (wait source and timer); idempotent.
  void Detach();
  FirmwareServices(const FirmwareServices&) = delete;
  FirmwareServices& operator=(const FirmwareServices&) = delete;

  // NetServices
  uint64_t Now() override;
  void Signal(EFI_EVENT event) override;
  void Wait(const WaitRequest& request) override;
  void* AllocatePool(size_t size) override;
  void FreePool(void* buffer) override;

  // WaitSource
  void CollectFds(std::vector<pollfd>& fds) override;
  std::optional<uint64_t> SpinUntil() override;
  bool HasWork() override;
  void OnReady(std::span<const pollfd> fds) override;

  void AddWaiter(Waiter* waiter);
  void RemoveWaiter(Waiter* waiter);
  void SetFabric(Fabric* fabric) { fabric_ = fabric; }

  Firmware& Owner() { return firmware_; }

 private:
  void ProgressAll(bool idle_too);
  bool UnreadHoldsClock();

  Firmware& firmware_;
  EFI_EVENT deadline_timer_ = nullptr;  // armed for the earliest deadline while waiting
  // Armed for the fabric's next scheduled work, so that an idle jump of the
  // virtual clock (a CheckEvent of a far timer, say) stops there first.
  EFI_EVENT fabric_timer_ = nullptr;
  std::vector<Waiter*> waiters_;
  // Bytes waiting unread hold the virtual clock for a caller about to read
  // them, but only for so many idle rounds in a row in which it reads none:
  // a caller that keeps idling without reading is waiting after all, and a
  // stray response nobody asks for must not stop time for ever.
  static constexpr unsigned kUnreadHoldRounds = 16;
  struct UnreadHold {
    Waiter::Unread seen;
    unsigned rounds = 0;
  };
  std::map<const Waiter*, UnreadHold> unread_holds_;
  Fabric* fabric_ = nullptr;
  bool in_progress_ = false;
  bool attached_ = true;
};

}  // namespace tessaro::host::net
