// The state machine of one TCP child. Every entry point ends in Dispatch(),
// which moves the token queues as far as the link allows without waiting;
// only Poll pumps the link and only Poll waits. The one system call outside
// Poll is a receive's: when the bytes read ahead end before its buffers do,
// the rest comes straight from a link that can place bytes (see PumpInto).
#include "host/net/tcp_session.h"

#include <algorithm>
#include <array>

namespace tessaro::host::net {

TcpSession::TcpSession(NetServices& services, std::unique_ptr<TcpLink> link)
    : services_(services), link_(std::move(link)) {}

TcpSession::~TcpSession() { (void)Configure(nullptr); }

void TcpSession::SetState(State next) { state_ = next; }

void TcpSession::Complete(const TcpCompletion& completion, EFI_STATUS status) {
  *completion.status = status;
  services_.Signal(completion.event);
}

bool TcpSession::Busy() const {
  return connect_.has_value() || !transmits_.empty() || !receives_.empty() || close_.has_value();
}

bool TcpSession::EventQueued(EFI_EVENT event) const {
  const auto same = [event](const auto& pending) { return pending.completion.event == event; };
  return std::any_of(transmits_.begin(), transmits_.end(), same) ||
         std::any_of(receives_.begin(), receives_.end(), same);
}

// Completes every pending token with `status`. Tokens leave their queue
// before they are signalled, so a notify function that calls back in finds
// the session consistent.
void TcpSession::FailAll(EFI_STATUS status) {
  if (connect_) {
    const TcpCompletion connect = *connect_;
    connect_.reset();
    Complete(connect, status);
  }
  while (!transmits_.empty()) {
    const TcpCompletion completion = transmits_.front().completion;
    transmits_.pop_front();
    Complete(completion, status);
  }
  while (!receives_.empty()) {
    const TcpCompletion completion = receives_.front().completion;
    receives_.pop_front();
    Complete(completion, status);
  }
}

EFI_STATUS TcpSession::Configure(const TcpSessionConfig* config) {
  if (config != nullptr) {
    if (state_ != State::kUnconfigured) return EFI_ACCESS_DENIED;
    config_ = *config;
    SetState(State::kClosed);
    return EFI_SUCCESS;
  }
  // Reset: the conversation goes with a RST, every token with EFI_ABORTED.
  link_->Abort();
  fin_sent_ = false;
  SetState(State::kUnconfigured);
  FailAll(EFI_ABORTED);
  if (close_) {
    const TcpCompletion close = *close_;
    close_.reset();
    Complete(close, EFI_ABORTED);
  }
  return EFI_SUCCESS;
}

EFI_STATUS TcpSession::Connect(const TcpCompletion& completion) {
  if (state_ == State::kUnconfigured) return EFI_NOT_STARTED;
  if (completion.event == nullptr) return EFI_INVALID_PARAMETER;
  if (state_ != State::kClosed && state_ != State::kReset) return EFI_ACCESS_DENIED;
  const EFI_STATUS status = link_->Connect(config_.local, config_.remote, config_.link);
  if (EfiError(status)) return status;
  const uint64_t limit = config_.connection_timeout != 0 ? config_.connection_timeout : kDefaultConnectionTimeout;
  connect_ = completion;
  connect_deadline_ = services_.Now() + limit;
  fin_sent_ = false;
  SetState(State::kConnecting);
  Advance();
  return EFI_SUCCESS;
}

EFI_STATUS TcpSession::Transmit(const TcpCompletion& completion, std::vector<std::span<const uint8_t>> fragments) {
  switch (state_) {
    case State::kUnconfigured: return EFI_NOT_STARTED;
    case State::kClosed:
    case State::kFinWait:
    case State::kLastAck: return EFI_ACCESS_DENIED;
    case State::kReset: return EFI_CONNECTION_RESET;
    case State::kConnecting:
    case State::kEstablished:
    case State::kCloseWait: break;
  }
  if (completion.event == nullptr) return EFI_INVALID_PARAMETER;
  if (EventQueued(completion.event)) return EFI_ACCESS_DENIED;
  transmits_.push_back(PendingTransmit{completion, std::move(fragments)});
  Advance();
  return EFI_SUCCESS;
}

EFI_STATUS TcpSession::Receive(const TcpCompletion& completion, UINT32* data_length,
                               std::vector<TcpReceiveFragment> fragments) {
  const bool nothing_buffered = link_->Buffered() == 0;
  switch (state_) {
    case State::kUnconfigured: return EFI_NOT_STARTED;
    case State::kClosed:
    case State::kFinWait:
    case State::kLastAck: return EFI_ACCESS_DENIED;
    case State::kReset:
      if (nothing_buffered) return EFI_CONNECTION_RESET;
      break;
    case State::kCloseWait:
      if (nothing_buffered && receives_.empty()) return EFI_CONNECTION_FIN;
      break;
    case State::kConnecting:
    case State::kEstablished: break;
  }
  if (completion.event == nullptr) return EFI_INVALID_PARAMETER;
  if (EventQueued(completion.event)) return EFI_ACCESS_DENIED;
  receives_.push_back(PendingReceive{completion, data_length, std::move(fragments)});
  Advance();
  return EFI_SUCCESS;
}

EFI_STATUS TcpSession::Close(const TcpCompletion& completion, bool abort) {
  if (state_ == State::kUnconfigured) return EFI_NOT_STARTED;
  if (completion.event == nullptr) return EFI_INVALID_PARAMETER;
  if (close_) return EFI_ACCESS_DENIED;
  close_ = completion;
  // A graceful close needs a connection to close: queued data, our FIN,
  // and (unless the peer's came first) the peer's FIN follow in Advance.
  if (!abort && (state_ == State::kEstablished || state_ == State::kCloseWait)) {
    SetState(state_ == State::kEstablished ? State::kFinWait : State::kLastAck);
    Advance();
    return EFI_SUCCESS;
  }
  // Abortive, or nothing to close gracefully: a RST for a live or
  // half-open conversation, and every token is aborted.
  switch (state_) {
    case State::kConnecting:
    case State::kEstablished:
    case State::kCloseWait:
    case State::kFinWait:
    case State::kLastAck: link_->Abort(); break;
    case State::kUnconfigured:
    case State::kClosed:
    case State::kReset: link_->Release(); break;
  }
  SetState(State::kClosed);
  FailAll(EFI_ABORTED);
  FinishClose();
  return EFI_SUCCESS;
}

EFI_STATUS TcpSession::Cancel(const void* token) {
  if (state_ == State::kUnconfigured) return EFI_NOT_STARTED;
  if (token == nullptr) {
    const bool connecting = connect_.has_value();
    FailAll(EFI_ABORTED);
    if (connecting) {
      link_->Abort();
      SetState(State::kClosed);
    }
    return EFI_SUCCESS;
  }
  if (connect_ && connect_->token == token) {
    const TcpCompletion connect = *connect_;
    connect_.reset();
    link_->Abort();
    SetState(State::kClosed);
    Complete(connect, EFI_ABORTED);
    return EFI_SUCCESS;
  }
  for (auto it = transmits_.begin(); it != transmits_.end(); ++it) {
    if (it->completion.token != token) continue;
    const TcpCompletion completion = it->completion;
    transmits_.erase(it);
    Complete(completion, EFI_ABORTED);
    return EFI_SUCCESS;
  }
  for (auto it = receives_.begin(); it != receives_.end(); ++it) {
    if (it->completion.token != token) continue;
    const TcpCompletion completion = it->completion;
    receives_.erase(it);
    Complete(completion, EFI_ABORTED);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

bool TcpSession::Progress() {
  if (state_ == State::kUnconfigured) return false;
  bool pumped = false;
  if (!PumpIntoFront(&pumped)) pumped = link_->Pump();
  return Advance() || pumped;
}

bool TcpSession::Readable() const {
  return state_ != State::kUnconfigured && state_ != State::kConnecting && state_ != State::kClosed;
}

// A receive waiting while nothing is read ahead takes its bytes straight
// from the link: the kernel copies them into the caller's buffers, and
// they are not copied again out of the read-ahead buffer. False when this
// does not apply and the link is to be pumped as usual; `progressed` tells
// whether the link made progress.
bool TcpSession::PumpIntoFront(bool* progressed) {
  if (!link_->PumpsInto() || !Readable() || receives_.empty() || link_->Buffered() != 0) return false;
  const size_t placed = PumpIntoFragments(receives_.front(), 0, progressed);
  if (placed > 0) DeliverFront(placed);
  return true;
}

EFI_STATUS TcpSession::Poll() {
  if (state_ == State::kUnconfigured) return EFI_NOT_READY;
  bool progressed = Progress();
  if (!progressed && Busy()) {
    // Nothing is ready: sleep in the firmware until the link's descriptor,
    // a deadline of ours or of the back end, or other firmware work wakes us.
    services_.Wait(NextWait());
    progressed = Progress();
  }
  return progressed ? EFI_SUCCESS : EFI_NOT_READY;
}

Waiter::Unread TcpSession::UnreadData() const {
  if (!Readable() || !receives_.empty()) return {};
  return Unread{link_->Buffered(), delivered_};
}

WaitRequest TcpSession::NextWait() const {
  WaitRequest request;
  request.descriptor = link_->WaitDescriptor();
  request.events = link_->WaitEvents();
  const auto earliest = [&request](uint64_t due) {
    if (!request.deadline || due < *request.deadline) request.deadline = due;
  };
  if (state_ == State::kConnecting) earliest(connect_deadline_);
  if (fin_sent_ && state_ == State::kFinWait) earliest(fin_deadline_);
  if (auto due = link_->NextDue()) earliest(*due);
  if (!receives_.empty() && link_->Buffered() == 0 && answer_due_until_ != 0) {
    request.spin_until = answer_due_until_;
  }
  return request;
}

// ---------------------------------------------------------------------------
// Moving the machine
// ---------------------------------------------------------------------------

bool TcpSession::Advance() {
  bool any = false;
  for (;;) {
    bool step = AdvanceConnect();
    step = AdvanceTransmits() || step;
    step = AdvanceReceives() || step;
    step = AdvanceClose() || step;
    if (!step) break;
    any = true;
  }
  return any;
}

bool TcpSession::AdvanceConnect() {
  if (state_ != State::kConnecting) return false;
  const LinkState link = link_->State();
  EFI_STATUS outcome;
  if (link == LinkState::kOpen) {
    outcome = EFI_SUCCESS;
    SetState(State::kEstablished);
  } else if (link == LinkState::kFailed) {
    outcome = link_->Error();
    link_->Release();
    SetState(State::kClosed);
  } else if (services_.Now() >= connect_deadline_) {
    outcome = EFI_TIMEOUT;
    link_->Abort();
    SetState(State::kClosed);
  } else {
    return false;
  }
  const TcpCompletion connect = *connect_;
  connect_.reset();
  Complete(connect, outcome);
  // Data queued behind a connect that failed has nowhere to go.
  if (state_ == State::kClosed) FailAll(outcome);
  return true;
}

bool TcpSession::AdvanceTransmits() {
  bool any = false;
  // A reset ends the sending side at once.
  if (link_->State() == LinkState::kFailed && state_ != State::kConnecting) {
    while (!transmits_.empty()) {
      const TcpCompletion completion = transmits_.front().completion;
      transmits_.pop_front();
      Complete(completion, EFI_CONNECTION_RESET);
      any = true;
    }
    return any;
  }
  const bool can_send = state_ == State::kEstablished || state_ == State::kCloseWait ||
                        state_ == State::kFinWait || state_ == State::kLastAck;
  while (can_send && !transmits_.empty()) {
    PendingTransmit& front = transmits_.front();
    while (front.fragment < front.fragments.size()) {
      const auto piece = front.fragments[front.fragment].subspan(front.offset);
      const size_t taken = piece.empty() ? 0 : link_->Write(piece.data(), piece.size());
      front.offset += taken;
      if (taken > 0) {
        any = true;
        answer_due_until_ = services_.Now() + kAnswerSpinTicks;
      }
      if (front.offset < front.fragments[front.fragment].size()) return any;  // the network is full
      front.fragment++;
      front.offset = 0;
    }
    const TcpCompletion completion = front.completion;
    transmits_.pop_front();
    Complete(completion, EFI_SUCCESS);
    any = true;
  }
  return any;
}

// Moves buffered bytes into the receive's fragments, in order, and returns
// how many. When the buffer runs dry before the fragments are full, a link
// that can place bytes receives the rest straight into them.
size_t TcpSession::FillReceive(PendingReceive& receive) {
  size_t filled = 0;
  bool segment_ended = false;
  for (TcpReceiveFragment& fragment : receive.fragments) {
    const size_t got = link_->Read(fragment.buffer, fragment.room);
    filled += got;
    // A short read means the back end has handed out what it has in one
    // piece (all of its buffer, or one fabric segment).
    segment_ended = got < fragment.room;
    if (segment_ended) break;
  }
  if (segment_ended && link_->PumpsInto() && link_->Buffered() == 0) {
    bool progressed = false;
    filled += PumpIntoFragments(receive, filled, &progressed);
  }
  return filled;
}

// Receives straight into the room behind the first `filled` bytes of the
// fragments; returns the bytes placed.
size_t TcpSession::PumpIntoFragments(PendingReceive& receive, size_t filled, bool* progressed) {
  std::array<std::span<uint8_t>, kMaxPumpTargets> targets;
  size_t count = 0;
  size_t skip = filled;
  for (const TcpReceiveFragment& fragment : receive.fragments) {
    if (count == targets.size()) break;
    const size_t used = std::min<size_t>(skip, fragment.room);
    skip -= used;
    if (used < fragment.room) targets[count++] = {fragment.buffer + used, fragment.room - used};
  }
  *progressed = false;
  if (count == 0) return 0;
  return link_->PumpInto(std::span<const std::span<uint8_t>>(targets.data(), count), progressed);
}

// Completes the oldest receive with the first `filled` bytes of its
// fragments. It leaves the queue before it is signalled, so a notify
// function that calls back in finds the session consistent.
void TcpSession::DeliverFront(size_t filled) {
  PendingReceive& front = receives_.front();
  size_t left = filled;
  for (TcpReceiveFragment& fragment : front.fragments) {
    const size_t here = std::min<size_t>(left, fragment.room);
    *fragment.length = static_cast<UINT32>(here);
    left -= here;
  }
  *front.data_length = static_cast<UINT32>(filled);
  delivered_ += filled;
  const TcpCompletion completion = front.completion;
  receives_.pop_front();
  Complete(completion, EFI_SUCCESS);
}

bool TcpSession::AdvanceReceives() {
  bool any = false;
  while (Readable() && !receives_.empty()) {
    if (link_->Buffered() > 0) {
      DeliverFront(FillReceive(receives_.front()));
      any = true;
      continue;
    }
    EFI_STATUS outcome;
    if (link_->PeerFinished()) {
      outcome = EFI_CONNECTION_FIN;
    } else if (link_->State() == LinkState::kFailed || state_ == State::kReset) {
      outcome = EFI_CONNECTION_RESET;
    } else {
      break;
    }
    const TcpCompletion completion = receives_.front().completion;
    receives_.pop_front();
    Complete(completion, outcome);
    any = true;
  }
  return any;
}

bool TcpSession::AdvanceClose() {
  const LinkState link = link_->State();
  switch (state_) {
    case State::kEstablished:
      if (link == LinkState::kFailed) {
        SetState(State::kReset);
        return true;
      }
      if (link_->PeerFinished()) {
        SetState(State::kCloseWait);
        return true;
      }
      return false;
    case State::kCloseWait:
      if (link == LinkState::kFailed) {
        SetState(State::kReset);
        return true;
      }
      return false;
    case State::kFinWait:
    case State::kLastAck: {
      if (link == LinkState::kFailed) {
        // The peer reset the connection under a graceful close.
        link_->Release();
        SetState(State::kClosed);
        FailAll(EFI_CONNECTION_RESET);
        const TcpCompletion close = *close_;
        close_.reset();
        Complete(close, EFI_CONNECTION_RESET);
        return true;
      }
      if (!transmits_.empty()) return false;
      if (!fin_sent_) {
        link_->Shutdown();
        fin_sent_ = true;
        const uint64_t limit = config_.fin_timeout != 0 ? config_.fin_timeout : kDefaultFinTimeout;
        fin_deadline_ = services_.Now() + limit;
        return true;
      }
      const bool peer_done = link_->PeerFinished() && link_->Buffered() == 0;
      if (state_ == State::kFinWait && !peer_done && services_.Now() < fin_deadline_) return false;
      link_->Release();
      SetState(State::kClosed);
      FinishClose();
      return true;
    }
    case State::kUnconfigured:
    case State::kClosed:
    case State::kConnecting:
    case State::kReset:
      return false;
  }
  return false;
}

// Ends a Close: receives still waiting learn that no more data comes, and
// the close token completes.
void TcpSession::FinishClose() {
  fin_sent_ = false;
  FailAll(EFI_ABORTED);
  if (close_) {
    const TcpCompletion close = *close_;
    close_.reset();
    Complete(close, EFI_SUCCESS);
  }
}

TcpWireState TcpSession::WireState() const {
  switch (state_) {
    case State::kUnconfigured:
    case State::kClosed:
    case State::kReset: return TcpWireState::kClosed;
    case State::kConnecting: return TcpWireState::kSynSent;
    case State::kEstablished: return TcpWireState::kEstablished;
    case State::kCloseWait: return TcpWireState::kCloseWait;
    case State::kFinWait: return fin_sent_ ? TcpWireState::kFinWait2 : TcpWireState::kFinWait1;
    case State::kLastAck: return TcpWireState::kLastAck;
  }
  return TcpWireState::kClosed;
}

}  // namespace tessaro::host::net
