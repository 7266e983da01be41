#pragma once
// Something outside the event model that can make progress while the
// firmware idles: the sockets of the network back end, or the in-memory
// fabric of tests. Registered with Firmware::AddWaitSource.

#include <poll.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro::host {

class WaitSource {
public:
  virtual ~WaitSource() = default;

  // Appends the descriptors (and their events) whose readiness should end
  // an idle wait.
  virtual void CollectFds(std::vector<pollfd> &Fds) { (void)Fds; }

  // The clock reading (ticks) until which an idle wait should poll this
  // source's descriptors without sleeping, because an answer is due any
  // moment; none when a sleep costs nothing that matters.
  virtual std::optional<uint64_t> SpinUntil() { return std::nullopt; }

  // True when OnReady() would make progress right now without waiting
  // (e.g. segments queued in an in-memory fabric).
  virtual bool HasWork() { return false; }

  // Does the pending work. Fds are this source's own descriptors with
  // revents filled in when one of them became ready; empty when called
  // because HasWork() said so.
  virtual void OnReady(std::span<const pollfd> Fds) = 0;
};

} // namespace tessaro::host
