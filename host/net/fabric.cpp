// The fabric's scheduler, its conversations and the client-side link.
#include "host/net/fabric.h"

#include <algorithm>
#include <cstring>

namespace tessaro::host::net {

FabricAnswer FabricAnswer::Accept(std::unique_ptr<FabricPeer> peer, uint64_t delay) {
  FabricAnswer answer;
  answer.kind = Kind::kAccept;
  answer.delay = delay;
  answer.peer = std::move(peer);
  return answer;
}

FabricAnswer FabricAnswer::Refuse(uint64_t delay) {
  FabricAnswer answer;
  answer.kind = Kind::kRefuse;
  answer.delay = delay;
  return answer;
}

FabricAnswer FabricAnswer::Ignore() {
  FabricAnswer answer;
  answer.kind = Kind::kIgnore;
  return answer;
}

// ---------------------------------------------------------------------------
// FabricConnection
// ---------------------------------------------------------------------------

void FabricConnection::Send(std::string_view bytes) {
  // Each accepted call becomes one segment, which Read keeps apart from the next. An empty one is
  // dropped, since at the front of the queue it would make Read return 0 with data still behind
  // it.
  if (Closed() || finished_by_peer_ || bytes.empty()) return;
  to_client_.emplace_back(bytes);
}

void FabricConnection::SendAfter(uint64_t delay, std::string_view bytes) {
  // The bytes are copied into the closure because the view may no longer be valid when the delay
  // has passed.
  After(delay, [this, segment = std::string(bytes)] { Send(segment); });
}

void FabricConnection::Finish() {
  if (Closed()) return;
  // Closes the peer's direction only: segments already queued stay readable, and the client may
  // still write.
  finished_by_peer_ = true;
}

void FabricConnection::Reset() {
  if (Closed()) return;
  // Only a flag is set here. The client's link turns it into kFailed with EFI_CONNECTION_RESET at
  // its next Pump, through NoticeReset.
  reset_by_peer_ = true;
}

// Empties the received bytes but does not reopen the window; a peer with a limited window has to
// call SetWindow to let the client write more.
std::string FabricConnection::TakeReceived() {
  std::string taken;
  taken.swap(received_);
  return taken;
}

// Sets how many more bytes the client may write, not a total. With a window of 10, a Write of 16
// bytes takes 10 and leaves 0, and later writes return 0 until this is called again.
void FabricConnection::SetWindow(size_t bytes) { window_ = bytes; }

void FabricConnection::After(uint64_t delay, std::function<void()> work) {
  fabric_->Schedule(delay, std::move(work));
}

void FabricConnection::NotifyPeer(void (FabricPeer::*callback)(FabricConnection&)) {
  // Queued with no delay instead of called directly, so the peer's callback runs from RunDue and
  // never inside the client's own Write, Shutdown or Abort. The peer is tested when the work runs,
  // as it may be gone by then.
  fabric_->Schedule(0, [this, callback] {
    if (peer_) (peer_.get()->*callback)(*this);
  });
}

// ---------------------------------------------------------------------------
// The client's link
// ---------------------------------------------------------------------------

// One connection attempt. Work scheduled for it holds it weakly, so an
// attempt that the client abandoned (Abort, Release, a new Connect) is
// simply not found when its answer falls due.
struct FabricAttempt {
  LinkState state = LinkState::kConnecting;
  EFI_STATUS error = EFI_SUCCESS;
  // Null until Open runs, so an attempt that is still connecting, or was refused, has no
  // connection.
  std::shared_ptr<FabricConnection> connection;
};

class FabricLink final : public TcpLink {
 public:
  explicit FabricLink(Fabric* fabric) : fabric_(fabric) {}
  ~FabricLink() override { Release(); }

  EFI_STATUS Connect(const LinkAddress& local, const LinkAddress& remote, const LinkOptions&) override {
    // Dropping the old attempt first makes the weak pointers in its scheduled work expire, so a
    // late answer cannot affect the new attempt.
    Release();
    attempt_ = std::make_shared<FabricAttempt>();
    local_ = local;
    if (local_.IsUnspecified()) local_ = DefaultLocal(remote.ipv6);
    // A port chosen by the caller is kept; 0 draws the next one from a counter shared by the
    // fabric's links.
    if (local_.port == 0) local_.port = fabric_->next_client_port_++;
    std::weak_ptr<FabricAttempt> weak = attempt_;
    // The raw `this` is used only after the lock succeeds. The link owns the attempt and releases
    // it in its destructor, so work that outlives the link finds nothing and does not touch it.
    fabric_->Schedule(0, [this, weak, remote] {
      if (auto attempt = weak.lock()) Answer(*attempt, remote);
    });
    return EFI_SUCCESS;
  }

  bool Pump() override {
    const auto before = Snapshot();
    // Runs due work for the whole fabric, not just this link, so pumping one link can advance
    // others.
    const bool ran = fabric_->RunDue();
    return ran || Snapshot() != before;
  }

  LinkState State() const override {
    if (!attempt_) return LinkState::kIdle;
    return attempt_->state;
  }

  EFI_STATUS Error() const override { return attempt_ ? attempt_->error : EFI_SUCCESS; }

  size_t Buffered() const override {
    const FabricConnection* connection = Connection();
    if (connection == nullptr) return 0;
    size_t total = 0;
    for (const auto& segment : connection->to_client_) total += segment.size();
    return total;
  }

  // Never crosses a segment boundary: the peer chose where each one ends.
  size_t Read(uint8_t* destination, size_t room) override {
    FabricConnection* connection = Connection();
    if (connection == nullptr || connection->to_client_.empty()) return 0;
    // With segments "abc" and "de", a room of 8 returns 3 bytes and then 2. With a room of 2 the
    // first call returns "ab" and "c" stays at the front. The state is not checked, which keeps
    // bytes readable after a reset.
    std::string& front = connection->to_client_.front();
    const size_t count = std::min(room, front.size());
    std::memcpy(destination, front.data(), count);
    front.erase(0, count);
    if (front.empty()) connection->to_client_.pop_front();
    return count;
  }

  bool PeerFinished() const override {
    const FabricConnection* connection = Connection();
    return connection != nullptr && connection->finished_by_peer_;
  }

  size_t Write(const uint8_t* source, size_t length) override {
    FabricConnection* connection = Connection();
    if (connection == nullptr || State() != LinkState::kOpen || connection->client_finished_) return 0;
    // A short count is normal: the caller keeps the remainder and offers it again once the peer
    // has widened its window.
    const size_t count = std::min(length, connection->window_);
    if (count == 0) return 0;
    connection->received_.append(reinterpret_cast<const char*>(source), count);
    // kUnlimited is a marker rather than a quantity; subtracting from it would turn it into an
    // ordinary limit.
    if (connection->window_ != FabricConnection::kUnlimited) connection->window_ -= count;
    connection->NotifyPeer(&FabricPeer::OnReceive);
    return count;
  }

  void Shutdown() override {
    FabricConnection* connection = Connection();
    if (connection == nullptr || connection->client_finished_) return;
    // Later writes return 0, and a repeated Shutdown stops at the check above, so the peer gets
    // OnClientFinish once.
    connection->client_finished_ = true;
    connection->NotifyPeer(&FabricPeer::OnClientFinish);
  }

  void Abort() override {
    if (FabricConnection* connection = Connection()) {
      if (!connection->Closed()) {
        // Flagged and queued before Release, which drops this link's hold on the connection. The
        // fabric's own list keeps the connection alive for the notification.
        connection->client_reset_ = true;
        connection->NotifyPeer(&FabricPeer::OnClientReset);
      }
    }
    Release();
  }

  void Release() override {
    // Marks the connection without notifying the peer, unlike Abort, which queues OnClientReset
    // first.
    if (FabricConnection* connection = Connection()) connection->client_gone_ = true;
    attempt_.reset();
  }

  LinkAddress LocalAddress() const override { return local_; }
  // There is no socket to poll; a caller that wants to sleep uses NextDue instead.
  int WaitDescriptor() const override { return -1; }
  short WaitEvents() const override { return 0; }
  std::optional<uint64_t> NextDue() const override { return fabric_->NextDue(); }

 private:
  static LinkAddress DefaultLocal(bool ipv6) {
    if (!ipv6) return LinkAddress::V4(10, 0, 0, 2, 0);
    // Only the first byte is given and the rest are zero, so with the last byte set to 2 the
    // address is fd00::2. The port stays 0 for Connect to fill in.
    std::array<uint8_t, 16> bytes{0xfd};
    bytes[15] = 2;
    return LinkAddress::V6(bytes, 0);
  }

  FabricConnection* Connection() const {
    return attempt_ && attempt_->connection ? attempt_->connection.get() : nullptr;
  }

  // A RST from the peer turns an open link into a failed one. Bytes that
  // arrived before it stay readable, as a kernel's receive queue does.
  void NoticeReset() {
    FabricConnection* connection = Connection();
    // Acts only on an open link, so the error is set once and an earlier failure is not
    // overwritten.
    if (connection != nullptr && connection->reset_by_peer_ && attempt_->state == LinkState::kOpen) {
      attempt_->state = LinkState::kFailed;
      attempt_->error = EFI_CONNECTION_RESET;
    }
  }

  // What a caller of Pump can observe. Comparing it before and after the due work tells whether
  // anything changed for this link.
  struct Facts {
    LinkState state;
    size_t buffered;
    bool finished;
    bool operator!=(const Facts& other) const {
      return state != other.state || buffered != other.buffered || finished != other.finished;
    }
  };

  Facts Snapshot() {
    NoticeReset();
    return Facts{State(), Buffered(), PeerFinished()};
  }

  void Answer(FabricAttempt& attempt, const LinkAddress& remote) {
    // A listener on the unspecified address takes its port on every address
    // of its family.
    const Fabric::Listener* listener = nullptr;
    // The first match in the order of Listen calls wins, so a listener on the unspecified address
    // that was added earlier takes a connection before one added later for the exact address.
    for (const auto& [address, candidate] : fabric_->listeners_) {
      const bool matches = address.IsUnspecified()
                               ? address.ipv6 == remote.ipv6 && address.port == remote.port
                               : address == remote;
      if (matches) {
        listener = &candidate;
        break;
      }
    }
    if (listener == nullptr) {
      attempt.state = LinkState::kFailed;
      attempt.error = EFI_CONNECTION_REFUSED;
      return;
    }
    // The listener decides now, but its answer takes effect after answer.delay. It sees local_
    // with the port Connect has already filled in.
    FabricAnswer answer = (*listener)(local_);
    std::weak_ptr<FabricAttempt> weak = attempt_;
    switch (answer.kind) {
      case FabricAnswer::Kind::kAccept: {
        // std::function needs a copyable closure and a unique_ptr is not copyable, so the peer
        // travels in a shared holder. If the attempt is abandoned, the peer is destroyed along
        // with the closure.
        auto peer = std::make_shared<std::unique_ptr<FabricPeer>>(std::move(answer.peer));
        fabric_->Schedule(answer.delay, [this, weak, remote, peer] {
          if (auto live = weak.lock()) Open(*live, remote, std::move(*peer));
        });
        break;
      }
      case FabricAnswer::Kind::kRefuse:
        fabric_->Schedule(answer.delay, [weak] {
          if (auto live = weak.lock()) {
            live->state = LinkState::kFailed;
            live->error = EFI_CONNECTION_REFUSED;
          }
        });
        break;
      // Nothing is scheduled, so the attempt stays in kConnecting until the client gives it up.
      case FabricAnswer::Kind::kIgnore:
        break;
    }
  }

  void Open(FabricAttempt& attempt, const LinkAddress& remote, std::unique_ptr<FabricPeer> peer) {
    auto connection = std::make_shared<FabricConnection>();
    connection->fabric_ = fabric_;
    connection->peer_ = std::move(peer);
    connection->client_ = local_;
    connection->server_ = remote;
    // The fabric shares ownership with the attempt, so the peer's side of the conversation
    // outlives a client that releases its link.
    fabric_->connections_.push_back(connection);
    attempt.connection = connection;
    attempt.state = LinkState::kOpen;
    // Comes last because it schedules through fabric_, set above. Being queued before the client
    // can write, OnOpen reaches the peer ahead of OnReceive.
    connection->NotifyPeer(&FabricPeer::OnOpen);
  }

  Fabric* fabric_;
  std::shared_ptr<FabricAttempt> attempt_;
  LinkAddress local_;
};

// ---------------------------------------------------------------------------
// Fabric
// ---------------------------------------------------------------------------

Fabric::Fabric(std::function<uint64_t()> now) : now_(std::move(now)) {}

Fabric::~Fabric() {
  // Peers may hold links' callbacks; drop the work before the conversations.
  work_.clear();
  // Peers are destroyed while their connections still exist, so a peer's destructor does not
  // outlive the conversation it served.
  for (auto& connection : connections_) connection->peer_.reset();
}

void Fabric::Listen(const LinkAddress& at, Listener listener) {
  // Listening again at the same address replaces the earlier listener, so an address has at most
  // one.
  StopListening(at);
  listeners_.emplace_back(at, std::move(listener));
}

void Fabric::StopListening(const LinkAddress& at) {
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first == at; });
}

std::unique_ptr<TcpLink> Fabric::MakeLink() { return std::make_unique<FabricLink>(this); }

void Fabric::Schedule(uint64_t delay, std::function<void()> work) {
  // The sequence number keeps keys unique and orders work due at the same tick: two calls at time
  // 100 with a delay of 5 get keys (105, n) and (105, n+1) and run in that order.
  work_.emplace(std::make_pair(now_() + delay, next_sequence_++), std::move(work));
}

bool Fabric::RunDue() {
  bool ran = false;
  // The front entry and the clock are read afresh on each pass, so work that a callback schedules
  // with no delay runs within this same call.
  while (!work_.empty() && work_.begin()->first.first <= now_()) {
    // Taken out of the map before it runs, so the callback can schedule more work without
    // disturbing its own entry.
    auto node = work_.extract(work_.begin());
    node.mapped()();
    ran = true;
  }
  return ran;
}

// An absolute time on the fabric's clock, not a remaining delay; it may already have passed if
// RunDue has not run since.
std::optional<uint64_t> Fabric::NextDue() const {
  if (work_.empty()) return std::nullopt;
  return work_.begin()->first.first;
}

}  // namespace tessaro::host::net
