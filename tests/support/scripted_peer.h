// A fabric peer that plays a script: what it expects from the client, what
// it sends back (each Send one segment), delays on the fabric's clock, FIN,
// RST and stalls. Scripts are data, so a test names the fault it plays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/net/fabric.h"

namespace tessaro::testing {

class PeerScript {
 public:
  struct Step {
    enum class Kind { kExpect, kExpectCount, kSend, kDelay, kFinish, kReset, kAwaitClientFinish, kWindow };
    Kind kind;
    std::string bytes;
    uint64_t amount = 0;  // delay ticks, byte count or window size
  };

  // Waits for exactly these bytes from the client (a mismatch fails the script).
  PeerScript& Expect(std::string bytes);
  // Waits for this many bytes of whatever content.
  PeerScript& ExpectCount(size_t count);
  PeerScript& Send(std::string bytes);
  PeerScript& Delay(uint64_t ticks);
  PeerScript& Finish();
  PeerScript& Reset();
  PeerScript& AwaitClientFinish();
  // Window for the client's bytes; 0 stalls the client's Transmit.
  PeerScript& Window(size_t bytes);

  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// What one conversation of a script did.
struct PeerReport {
  bool done = false;          // every step ran
  std::string failure;        // why the script stopped, if it did
  std::string received;       // every byte the client sent
  bool client_finished = false;
  bool client_reset = false;
};

// Every connection to the listener plays `script`; each one appends its
// report to `reports` (kept alive by the listener too).
host::net::Fabric::Listener ServeScript(PeerScript script, std::shared_ptr<std::vector<PeerReport>> reports,
                                        uint64_t accept_delay = 0);

}  // namespace tessaro::testing
