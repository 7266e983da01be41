// One TCP conversation as the emulated TCP children see it, whatever carries it.
//
// A link knows bytes and connection facts only; tokens, UEFI states and time
// limits live in the TCP child above it. That keeps the two back ends (kernel
// sockets and the in-memory fabric) small and lets one child implementation
// give both of them the same UEFI behaviour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "efi/efi_types.h"

namespace tessaro::host::net {

// An address and port of either family. IPv4 uses the first four bytes.
struct LinkAddress {
  bool ipv6 = false;
  std::array<uint8_t, 16> bytes{};
  uint16_t port = 0;

  bool IsUnspecified() const;
  std::string ToString() const;  // "1.2.3.4:80" or "[::1]:80", for messages
  static LinkAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
  static LinkAddress V6(const std::array<uint8_t, 16>& bytes, uint16_t port);
  static LinkAddress Loopback(bool ipv6, uint16_t port);
  friend bool operator==(const LinkAddress&, const LinkAddress&) = default;
};

// The EFI_TCP4_OPTION / EFI_TCP6_OPTION values a link can act on. Zero means
// "the system's default" for every size and time.
struct LinkOptions {
  uint32_t receive_buffer_size = 0;
  uint32_t send_buffer_size = 0;
  bool keep_alive = false;
  uint32_t keep_alive_time_s = 0;
  uint32_t keep_alive_interval_s = 0;
  uint32_t keep_alive_probes = 0;
  bool nagle = true;
  // From the configuration data rather than the options: TypeOfService /
  // TrafficClass and TimeToLive / HopLimit.
  uint8_t traffic_class = 0;
  uint8_t hop_limit = 0;
};

enum class LinkState {
  kIdle,        // no attempt made, or released
  kConnecting,  // SYN sent, no answer yet
  kOpen,        // established; FIN flags below tell the closing progress
  kFailed,      // connect refused, reset, unreachable: see Error()
};

class TcpLink {
 public:
  virtual ~TcpLink() = default;

  // Starts an active open. An error here means no attempt was made; a
  // refusal that arrives later shows up as kFailed.
  virtual EFI_STATUS Connect(const LinkAddress& local, const LinkAddress& remote,
                             const LinkOptions& options) = 0;

  // Makes every bit of progress possible without blocking: finishes a
  // connect, reads ahead into the buffer, notices FIN and RST. True when
  // something changed.
  virtual bool Pump() = 0;
  // Pump for a receive whose buffers are waiting, for back ends that say
  // PumpsInto: while nothing is buffered, the bytes go straight into
  // `targets`, in order, and only what follows them is read ahead. Returns
  // the bytes placed in `targets`; `progressed` is what Pump would return.
  virtual bool PumpsInto() const { return false; }
  virtual size_t PumpInto(std::span<const std::span<uint8_t>> targets, bool* progressed) {
    (void)targets;
    *progressed = Pump();
    return 0;
  }

  virtual LinkState State() const = 0;
  // Why the link is kFailed: EFI_CONNECTION_REFUSED, EFI_CONNECTION_RESET,
  // EFI_TIMEOUT, EFI_HOST_UNREACHABLE, EFI_NETWORK_UNREACHABLE or
  // EFI_DEVICE_ERROR.
  virtual EFI_STATUS Error() const = 0;

  // Bytes already received and not yet read. Reading them costs no I/O.
  virtual size_t Buffered() const = 0;
  // Moves at most `room` buffered bytes out. A back end may hand out fewer
  // than are buffered (the fabric keeps the peer's segment boundaries).
  virtual size_t Read(uint8_t* destination, size_t room) = 0;
  // The peer's FIN has arrived; nothing beyond Buffered() will come.
  virtual bool PeerFinished() const = 0;

  // Hands bytes to the network; returns how many were taken (0 when the
  // network takes none now). Taken bytes are the network's.
  virtual size_t Write(const uint8_t* source, size_t length) = 0;
  // Sends FIN after everything written so far.
  virtual void Shutdown() = 0;
  // Sends RST and forgets the conversation.
  virtual void Abort() = 0;
  // Forgets the conversation without a RST (after a graceful close).
  virtual void Release() = 0;

  virtual LinkAddress LocalAddress() const = 0;

  // What the firmware's idle wait should watch for this link: a descriptor
  // and poll(2) events, or -1 when the link has no descriptor.
  virtual int WaitDescriptor() const = 0;
  virtual short WaitEvents() const = 0;
  // When in-process work of the link's back end falls due on the firmware's
  // clock (the fabric's scheduled segments and answers), if any.
  virtual std::optional<uint64_t> NextDue() const { return std::nullopt; }
};

}  // namespace tessaro::host::net
