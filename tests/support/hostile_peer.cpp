/*
 * Plays a TLS 1.2 server that completes a handshake and then answers requests with scripted,
 * possibly malformed, traffic. Received bytes feed a real TLS server, whose handshake records are
 * passed on or cut short. Once the handshake is done, a record writer built from that session
 * seals the replies, and each complete request triggers the next list of acts in the script. The
 * script and the observations sit in a state object shared by the test and every connection, while
 * handshake progress and the read position belong to one connection.
 */
#include "support/hostile_peer.h"

#include <openssl/ssl.h>

#include <string_view>

#include "support/tls12_record_writer.h"
#include "support/tls_test_server.h"

namespace tessaro::testing {
namespace {

// The largest plaintext TLS allows in one record, 2^14 bytes.
constexpr size_t kMaxRecordData = 16384;

class HostilePeer final : public host::net::FabricPeer {
 public:
  HostilePeer(const test::TestCertificate *leaf, std::vector<const test::TestCertificate *> chain,
              std::shared_ptr<HostilePeerState> state)
      : state_(std::move(state)) {
    // Pinned to TLS 1.2 because the records after the handshake come from a TLS 1.2 record writer.
    server_ = std::make_unique<test::TlsTestServer>(test::TlsServerOptions{
        .certificate = leaf,
        .chain = std::move(chain),
        .version = TLS1_2_VERSION,
        .tls12_ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"});
    ++state_->connections;
  }

  void OnReceive(host::net::FabricConnection &connection) override {
    // Taken out even when the peer is gone or silent, so ignored bytes do not pile up in the
    // connection.
    std::string bytes = connection.TakeReceived();
    if (gone_) return;
    const HostileScript &script = state_->script;
    if (script.handshake == HostileScript::Handshake::kSilent) return;
    server_->Receive(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    server_->Pump();
    // Keeps the first failure, as later ones tend to follow from it.
    if (!server_->failure().empty() && state_->failure.empty()) state_->failure = server_->failure();
    // Once the writer exists, the server only decrypts; its own outgoing records are no longer
    // taken, so everything sent comes from the script.
    if (!writer_) {
      for (const test::Record &record : server_->TakeRecords()) SendHandshake(connection, record);
      if (gone_) return;
      if (server_->handshake_done()) {
        writer_ = std::make_unique<test::Tls12RecordWriter>(server_->ssl());
        if (!writer_->failure().empty()) state_->failure = writer_->failure();
        if (script.reading == HostileScript::Reading::kNotAfterHandshake) connection.SetWindow(0);
      }
    }
    // Not an else branch: a request that arrived together with the end of the handshake is
    // answered in this same call.
    if (writer_) AnswerRequests(connection);
  }

  void OnOpen(host::net::FabricConnection &connection) override {
    if (state_->script.reading == HostileScript::Reading::kNever) connection.SetWindow(0);
  }

  void OnClientReset(host::net::FabricConnection &) override { state_->client_reset = true; }

 private:
  void SendHandshake(host::net::FabricConnection &connection, const test::Record &record) {
    const HostileScript &script = state_->script;
    std::string bytes(record.begin(), record.end());
    if (script.handshake != HostileScript::Handshake::kCut) {
      connection.Send(bytes);
      return;
    }
    // handshake_keep counts bytes over the whole handshake, not per record. With 100 to keep and
    // records of 60 and 80 bytes, the first goes out whole, the second gives 40, and the
    // connection then ends. A record that fits exactly also ends it.
    const size_t room = script.handshake_keep - handshake_sent_;
    if (bytes.size() < room) {
      connection.Send(bytes);
      handshake_sent_ += bytes.size();
      return;
    }
    connection.Send(bytes.substr(0, room));
    handshake_sent_ += room;
    if (script.handshake_reset) {
      connection.Reset();
    } else {
      connection.Finish();
    }
    gone_ = true;
  }

  void AnswerRequests(host::net::FabricConnection &connection) {
    // The server's plaintext only grows, and consumed_ marks where the next request starts, so a
    // request split over several deliveries is found once its blank line arrives. Text after the
    // blank line counts as the next request.
    const std::vector<uint8_t> &plain = server_->received();
    std::string_view text(reinterpret_cast<const char *>(plain.data()), plain.size());
    for (;;) {
      size_t end = text.find("\r\n\r\n", consumed_);
      if (end == std::string_view::npos) break;
      // Counted over all connections that share the state: if the first took two requests, the
      // next connection's first one gets answers[2]. Requests past the end of the script are
      // recorded but not answered.
      size_t index = state_->requests.size();
      state_->requests.emplace_back(text.substr(consumed_, end + 4 - consumed_));
      consumed_ = end + 4;
      if (state_->script.reading == HostileScript::Reading::kNotAfterFirstRequest) connection.SetWindow(0);
      if (index < state_->script.answers.size()) Play(connection, state_->script.answers[index]);
    }
  }

  std::vector<std::string> SealAll(const HostileAct &act) {
    // Unsplit bytes become one record even when empty or too long for TLS. Split, 40000 bytes give
    // records of 16384, 16384 and 7232, and empty input gives none.
    if (!act.split) return {writer_->Seal(act.type, act.bytes)};
    std::vector<std::string> records;
    for (size_t at = 0; at < act.bytes.size(); at += kMaxRecordData) {
      records.push_back(writer_->Seal(act.type, std::string_view(act.bytes).substr(at, kMaxRecordData)));
    }
    return records;
  }

  // Each act at its time: pauses add up, and work scheduled for the same
  // moment runs in the order it was scheduled.
  void Play(host::net::FabricConnection &connection, const std::vector<HostileAct> &acts) {
    // Ticks from now, moved on only by pauses: wait 5, data, wait 3, finish sends the data at 5
    // and finishes at 8.
    uint64_t at = 0;
    std::string joined;
    auto flush = [&] {
      // The bytes are copied into the task because joined is cleared right after and may be
      // refilled before the task runs.
      if (!joined.empty()) Later(connection, at, [&connection, bytes = joined] { connection.Send(bytes); });
      joined.clear();
    };
    for (const HostileAct &act : acts) {
      std::vector<std::string> segments;
      switch (act.kind) {
        case HostileAct::Kind::kSealed:
          segments = SealAll(act);
          break;
        case HostileAct::Kind::kCut:
          // Sealed in full and then truncated, so the header still announces the length of the
          // whole record.
          segments = {writer_->Seal(act.type, act.bytes).substr(0, act.keep)};
          break;
        case HostileAct::Kind::kRaw:
          segments = {act.bytes};
          break;
        case HostileAct::Kind::kFinish:
          // Joined bytes must leave before the connection ends or the clock moves, so finish,
          // reset and pause each flush first.
          flush();
          Later(connection, at, [&connection] { connection.Finish(); });
          continue;
        case HostileAct::Kind::kReset:
          flush();
          Later(connection, at, [&connection] { connection.Reset(); });
          continue;
        case HostileAct::Kind::kPause:
          flush();
          at += act.ticks;
          continue;
      }
      for (std::string &bytes : segments) {
        if (state_->script.one_segment) {
          joined += bytes;
        } else {
          Later(connection, at, [&connection, bytes = std::move(bytes)] { connection.Send(bytes); });
        }
      }
    }
    flush();
  }

  static void Later(host::net::FabricConnection &connection, uint64_t at, std::function<void()> work) {
    // Work without a delay runs inside the current call instead of being scheduled.
    if (at == 0) {
      work();
    } else {
      connection.After(at, std::move(work));
    }
  }

  std::shared_ptr<HostilePeerState> state_;
  std::unique_ptr<test::TlsTestServer> server_;
  std::unique_ptr<test::Tls12RecordWriter> writer_;
  size_t handshake_sent_ = 0;
  size_t consumed_ = 0;
  bool gone_ = false;
};

}  // namespace

HostileAct Sealed(uint8_t type, std::string plaintext) {
  return {HostileAct::Kind::kSealed, type, std::move(plaintext), 0, 0};
}
// Type 23 is application data. Unlike Sealed, long text is split into records of legal size.
HostileAct AppData(std::string plaintext) {
  HostileAct act = Sealed(23, std::move(plaintext));
  act.split = true;
  return act;
}
// keep counts bytes of the sealed record, not of the plaintext.
HostileAct Cut(std::string plaintext, size_t keep) {
  return {HostileAct::Kind::kCut, 23, std::move(plaintext), keep, 0};
}
HostileAct Raw(std::string wire) { return {HostileAct::Kind::kRaw, 0, std::move(wire), 0, 0}; }
HostileAct Fin() { return {HostileAct::Kind::kFinish, 0, {}, 0, 0}; }
HostileAct Rst() { return {HostileAct::Kind::kReset, 0, {}, 0, 0}; }
HostileAct Wait(uint64_t ticks) { return {HostileAct::Kind::kPause, 0, {}, 0, ticks}; }

// Each accepted connection gets its own peer and TLS server but the same state. The certificates
// are held as plain pointers, so they must outlive the listener.
host::net::Fabric::Listener ServeHostile(const test::TestCertificate *leaf, std::shared_ptr<HostilePeerState> state,
                                         std::vector<const test::TestCertificate *> chain) {
  return [leaf, state, chain](const host::net::LinkAddress &) {
    return host::net::FabricAnswer::Accept(std::make_unique<HostilePeer>(leaf, chain, state));
  };
}

}  // namespace tessaro::testing
