// The UEFI behaviour of one TCP child, the same for TCP4 and TCP6 and for
// every back end: token queues, the connection state, time limits.
//
// The TCP4 and TCP6 protocol tables translate their structures into the
// neutral forms below and call in; nothing here knows the IP version.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/net/net_services.h"
#include "host/net/tcp_link.h"

namespace tessaro::host::net {

// A caller's completion token: its Event and Status, and the token's own
// address, by which Cancel finds it.
struct TcpCompletion {
  EFI_EVENT event = nullptr;
  EFI_STATUS* status = nullptr;
  const void* token = nullptr;
};

// One receive fragment: where bytes go, and the length field to update.
struct TcpReceiveFragment {
  UINT32* length = nullptr;
  uint8_t* buffer = nullptr;
  UINT32 room = 0;
};

struct TcpSessionConfig {
  LinkAddress local;
  LinkAddress remote;
  LinkOptions link;
  uint64_t connection_timeout = 0;  // ticks; 0: kDefaultConnectionTimeout
  uint64_t fin_timeout = 0;         // ticks; 0: kDefaultFinTimeout
};

// Used when the caller's EFI_TCP4_OPTION leaves a time at zero.
inline constexpr uint64_t kDefaultConnectionTimeout = 75 * kTicksPerSecond;
inline constexpr uint64_t kDefaultFinTimeout = 60 * kTicksPerSecond;
// How long after bytes go out a wait for the answer polls without sleeping.
// A server nearby answers a small request within tens of microseconds; a
// sleep in poll(2) and the wake-up behind it take longer than that on a
// virtual machine, and each request would pay for it twice over. A body
// that streams in is waited for with no send before it, so it sleeps.
inline constexpr uint64_t kAnswerSpinTicks = 200 * kTicksPerSecond / 1000000;
// Fragments of one receive that a link fills straight from the network;
// bytes for any beyond come from the read-ahead buffer.
inline constexpr size_t kMaxPumpTargets = 8;

// Numbered as EFI_TCP4_CONNECTION_STATE and EFI_TCP6_CONNECTION_STATE.
enum class TcpWireState : uint32_t {
  kClosed = 0,
  kSynSent = 2,
  kEstablished = 4,
  kFinWait1 = 5,
  kFinWait2 = 6,
  kCloseWait = 9,
  kLastAck = 10,
};

class TcpSession final : public Waiter {
 public:
  TcpSession(NetServices& services, std::unique_ptr<TcpLink> link);
  ~TcpSession() override;
  TcpSession(const TcpSession&) = delete;
  TcpSession& operator=(const TcpSession&) = delete;

  // With a config: EFI_ACCESS_DENIED if already configured. Without: reset,
  // every pending token completes with EFI_ABORTED and a connection is reset.
  EFI_STATUS Configure(const TcpSessionConfig* config);
  bool Configured() const { return state_ != State::kUnconfigured; }
  const TcpSessionConfig& Config() const { return config_; }

  EFI_STATUS Connect(const TcpCompletion& completion);
  EFI_STATUS Transmit(const TcpCompletion& completion, std::vector<std::span<const uint8_t>> fragments);
  EFI_STATUS Receive(const TcpCompletion& completion, UINT32* data_length,
                     std::vector<TcpReceiveFragment> fragments);
  EFI_STATUS Close(const TcpCompletion& completion, bool abort);
  // A null token cancels every pending connect, transmit and receive.
  EFI_STATUS Cancel(const void* token);
  EFI_STATUS Poll();

  TcpWireState WireState() const;
  LinkAddress LocalAddress() const { return link_->LocalAddress(); }
  // Waiter: for the firmware's idle loop.
  bool Busy() const override;
  WaitRequest NextWait() const override;
  bool Progress() override;
  Unread UnreadData() const override;

 private:
  // The named states of the machine. kReset is closed for UEFI, but I/O
  // calls answer EFI_CONNECTION_RESET until the next Connect or Close.
  enum class State {
    kUnconfigured,
    kClosed,
    kConnecting,
    kEstablished,
    kCloseWait,  // the peer's FIN is in; we may still send
    kFinWait,    // our graceful Close runs: queued data, FIN, then the peer's FIN
    kLastAck,    // graceful Close after the peer's FIN: queued data, then FIN
    kReset,
  };

  struct PendingTransmit {
    TcpCompletion completion;
    std::vector<std::span<const uint8_t>> fragments;
    size_t fragment = 0;  // first fragment not fully handed over
    size_t offset = 0;    // bytes of it handed over
  };

  struct PendingReceive {
    TcpCompletion completion;
    UINT32* data_length;
    std::vector<TcpReceiveFragment> fragments;
  };

  void SetState(State next);
  bool Advance();
  bool AdvanceConnect();
  bool AdvanceTransmits();
  bool AdvanceReceives();
  bool AdvanceClose();
  bool Readable() const;
  bool PumpIntoFront(bool* progressed);
  size_t FillReceive(PendingReceive& receive);
  size_t PumpIntoFragments(PendingReceive& receive, size_t filled, bool* progressed);
  void DeliverFront(size_t filled);
  void FinishClose();
  void FailAll(EFI_STATUS status);
  void Complete(const TcpCompletion& completion, EFI_STATUS status);
  bool EventQueued(EFI_EVENT event) const;

  NetServices& services_;
  std::unique_ptr<TcpLink> link_;
  State state_ = State::kUnconfigured;
  TcpSessionConfig config_;

  std::optional<TcpCompletion> connect_;
  uint64_t connect_deadline_ = 0;
  std::deque<PendingTransmit> transmits_;
  std::deque<PendingReceive> receives_;
  std::optional<TcpCompletion> close_;
  bool fin_sent_ = false;
  uint64_t fin_deadline_ = 0;
  uint64_t delivered_ = 0;  // bytes handed to receive tokens since creation
  uint64_t answer_due_until_ = 0;  // end of the spin window after the last send (ticks)
};

}  // namespace tessaro::host::net
