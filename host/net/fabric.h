// The in-memory fabric: TCP conversations whose far end is an object in the
// same process (a scripted peer or an in-process server).
//
// The fabric gives tests exact control over what real networks leave to
// chance: every Send of the peer is one segment, and a child's Receive never
// gets more than one segment, so byte boundaries are chosen by the test.
// Delays run on the clock handed to the fabric (the firmware's virtual clock),
// so time-outs and slow peers cost no wall time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/net/tcp_link.h"

namespace tessaro::host::net {

class Fabric;
class FabricConnection;

// The far end of one conversation. Callbacks run from the fabric's scheduler
// (inside a child's Poll), never from inside a call the child is making, so a
// peer may send, finish or reset from any of them.
class FabricPeer {
 public:
  virtual ~FabricPeer() = default;
  virtual void OnOpen(FabricConnection&) {}
  // New bytes from the client sit in Received().
  virtual void OnReceive(FabricConnection&) {}
  virtual void OnClientFinish(FabricConnection&) {}
  virtual void OnClientReset(FabricConnection&) {}
};

// How a listener answers one connection attempt.
struct FabricAnswer {
  enum class Kind {
    kAccept,  // SYN-ACK after `delay`; `peer` takes the conversation
    kRefuse,  // RST after `delay`: the client sees EFI_CONNECTION_REFUSED
    kIgnore,  // never answered: the client's connection time-out decides
  };
  Kind kind = Kind::kAccept;
  uint64_t delay = 0;  // 100 ns units of the fabric's clock
  std::unique_ptr<FabricPeer> peer;

  static FabricAnswer Accept(std::unique_ptr<FabricPeer> peer, uint64_t delay = 0);
  static FabricAnswer Refuse(uint64_t delay = 0);
  static FabricAnswer Ignore();
};

// One conversation as the peer sees it. Shared by the fabric, the client's
// link and the peer; it outlives whichever side lets go first.
class FabricConnection {
 public:
  // Peer to client. Each call is one segment.
  void Send(std::string_view bytes);
  void SendAfter(uint64_t delay, std::string_view bytes);
  void Finish();  // FIN after the segments sent so far
  void Reset();   // RST: the client's pending and later I/O sees EFI_CONNECTION_RESET

  // Client to peer.
  const std::string& Received() const { return received_; }
  std::string TakeReceived();
  bool ClientFinished() const { return client_finished_; }
  bool ClientReset() const { return client_reset_; }
  bool Closed() const { return client_gone_ || reset_by_peer_; }

  // How many more client bytes the peer takes in; a client Transmit beyond it
  // stays pending. Zero stalls the client's sending; kUnlimited lifts it.
  static constexpr size_t kUnlimited = SIZE_MAX;
  void SetWindow(size_t bytes);

  // Runs `work` on the fabric's clock, `delay` after now.
  void After(uint64_t delay, std::function<void()> work);

  const LinkAddress& ClientAddress() const { return client_; }
  const LinkAddress& ServerAddress() const { return server_; }

 private:
  friend class Fabric;
  friend class FabricLink;

  void NotifyPeer(void (FabricPeer::*callback)(FabricConnection&));

  Fabric* fabric_ = nullptr;
  std::unique_ptr<FabricPeer> peer_;
  LinkAddress client_;
  LinkAddress server_;

  // Segments on their way to the client, oldest first.
  std::deque<std::string> to_client_;
  bool finished_by_peer_ = false;
  bool reset_by_peer_ = false;

  std::string received_;
  size_t window_ = kUnlimited;
  bool client_finished_ = false;
  bool client_reset_ = false;
  bool client_gone_ = false;
};

class Fabric {
 public:
  // `now` reads the clock that delays run on, in 100 ns units.
  explicit Fabric(std::function<uint64_t()> now);
  ~Fabric();
  Fabric(const Fabric&) = delete;
  Fabric& operator=(const Fabric&) = delete;

  // Decides every connection attempt to `at` (address and port). Attempts to
  // an address nobody listens on are refused at once.
  using Listener = std::function<FabricAnswer(const LinkAddress& client)>;
  void Listen(const LinkAddress& at, Listener listener);
  void StopListening(const LinkAddress& at);

  std::unique_ptr<TcpLink> MakeLink();

  // Runs the work that is due on the clock. True when something ran.
  bool RunDue();
  // When the next scheduled work falls due, if any is scheduled.
  std::optional<uint64_t> NextDue() const;

  // Every conversation opened so far, oldest first, for tests to inspect.
  const std::vector<std::shared_ptr<FabricConnection>>& Connections() const { return connections_; }

  uint64_t Now() const { return now_(); }
  void Schedule(uint64_t delay, std::function<void()> work);

 private:
  friend class FabricLink;

  std::function<uint64_t()> now_;
  std::vector<std::pair<LinkAddress, Listener>> listeners_;
  std::vector<std::shared_ptr<FabricConnection>> connections_;
  // Scheduled work by (deadline, sequence): the sequence keeps work with
  // equal deadlines in the order it was scheduled.
  std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> work_;
  uint64_t next_sequence_ = 0;
  uint16_t next_client_port_ = 49152;
};

}  // namespace tessaro::host::net
