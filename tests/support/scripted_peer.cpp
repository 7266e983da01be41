/*
 * Plays a fixed list of steps against a client on the fabric and records what happened in a
 * report. Events such as opening, received bytes and the client's finish all lead to Run, which
 * carries on until a step has to wait; the next event or the timer tries again from there. The
 * PeerScript methods build the list, and ServeScript gives each connection its own copy of it and
 * its own entry in the shared reports.
 */
#include "scripted_peer.h"

namespace tessaro::testing {
namespace {

using host::net::FabricConnection;
using Kind = PeerScript::Step::Kind;

class ScriptedPeer final : public host::net::FabricPeer {
 public:
  // index_ is the number of reports before this one is added, so reports stand in the order the
  // peers were made.
  ScriptedPeer(PeerScript script, std::shared_ptr<std::vector<PeerReport>> reports)
      : script_(std::move(script)), reports_(std::move(reports)), index_(reports_->size()) {
    reports_->emplace_back();
  }

  void OnOpen(FabricConnection& connection) override { Run(connection); }
  void OnReceive(FabricConnection& connection) override { Run(connection); }
  void OnClientFinish(FabricConnection& connection) override {
    Report().client_finished = true;
    Run(connection);
  }
  // A reset is only noted; it does not move the script on.
  void OnClientReset(FabricConnection&) override { Report().client_reset = true; }

 private:
  // Looked up by index each time, since a new connection can grow the vector and move its
  // elements.
  PeerReport& Report() { return (*reports_)[index_]; }

  // Runs steps until one has to wait for the client or the clock.
  void Run(FabricConnection& connection) {
    Report().received += connection.TakeReceived();
    // Bytes that arrive during a delay are stored above but run no step. A failure stops the
    // script for good and leaves done false.
    while (!sleeping_ && Report().failure.empty() && step_ < script_.Steps().size()) {
      const PeerScript::Step& step = script_.Steps()[step_];
      if (!RunStep(connection, step)) return;
      ++step_;
    }
    if (step_ == script_.Steps().size()) Report().done = true;
  }

  // False when the step waits.
  bool RunStep(FabricConnection& connection, const PeerScript::Step& step) {
    const std::string& got = Report().received;
    switch (step.kind) {
      case Kind::kExpect:
        // Waits for the full length before comparing: "pi" does not yet fail against "ping", and
        // of "ping!" the "!" is left for the next step. consumed_ never passes the received size,
        // so the subtraction cannot wrap.
        if (got.size() - consumed_ < step.bytes.size()) return false;
        if (got.compare(consumed_, step.bytes.size(), step.bytes) != 0) {
          Report().failure = "expected \"" + step.bytes + "\", got \"" + got.substr(consumed_, step.bytes.size()) + "\"";
          return false;
        }
        consumed_ += step.bytes.size();
        return true;
      case Kind::kExpectCount:
        if (got.size() - consumed_ < step.amount) return false;
        consumed_ += step.amount;
        return true;
      case Kind::kSend:
        connection.Send(step.bytes);
        return true;
      case Kind::kDelay:
        sleeping_ = true;
        // Returning false makes Run skip its own increment, so the step is advanced here;
        // otherwise the delay would repeat.
        ++step_;  // the wake-up resumes with the next step
        connection.After(step.amount, [this, &connection] {
          sleeping_ = false;
          Run(connection);
        });
        return false;
      case Kind::kFinish:
        connection.Finish();
        return true;
      case Kind::kReset:
        connection.Reset();
        return true;
      case Kind::kAwaitClientFinish:
        // A false result is tried again when OnClientFinish calls Run.
        return connection.ClientFinished();
      case Kind::kWindow:
        connection.SetWindow(step.amount);
        return true;
    }
    return true;
  }

  PeerScript script_;
  std::shared_ptr<std::vector<PeerReport>> reports_;
  size_t index_;
  size_t step_ = 0;
  size_t consumed_ = 0;
  bool sleeping_ = false;
};

}  // namespace

PeerScript& PeerScript::Expect(std::string bytes) {
  steps_.push_back({Kind::kExpect, std::move(bytes)});
  return *this;
}
PeerScript& PeerScript::ExpectCount(size_t count) {
  // The third value is the step's amount: a byte count here, ticks in Delay and a window size in
  // Window.
  steps_.push_back({Kind::kExpectCount, std::string(), count});
  return *this;
}
PeerScript& PeerScript::Send(std::string bytes) {
  steps_.push_back({Kind::kSend, std::move(bytes)});
  return *this;
}
PeerScript& PeerScript::Delay(uint64_t ticks) {
  steps_.push_back({Kind::kDelay, std::string(), ticks});
  return *this;
}
PeerScript& PeerScript::Finish() {
  steps_.push_back({Kind::kFinish, std::string()});
  return *this;
}
PeerScript& PeerScript::Reset() {
  steps_.push_back({Kind::kReset, std::string()});
  return *this;
}
PeerScript& PeerScript::AwaitClientFinish() {
  steps_.push_back({Kind::kAwaitClientFinish, std::string()});
  return *this;
}
PeerScript& PeerScript::Window(size_t bytes) {
  steps_.push_back({Kind::kWindow, std::string(), bytes});
  return *this;
}

host::net::Fabric::Listener ServeScript(PeerScript script, std::shared_ptr<std::vector<PeerReport>> reports,
                                        uint64_t accept_delay) {
  return [script = std::move(script), reports = std::move(reports), accept_delay](const host::net::LinkAddress&) {
    return host::net::FabricAnswer::Accept(std::make_unique<ScriptedPeer>(script, reports), accept_delay);
  };
}

}  // namespace tessaro::testing
