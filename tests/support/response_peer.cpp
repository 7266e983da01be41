/*
 * Runs a TLS server on the fabric that turns the steps of a scripted reply into TLS records and
 * sends them in order, with pauses between them. OnReceive feeds the client's bytes to the server,
 * queues handshake output and hands complete requests to the test's answer function. SendReply
 * seals a reply's records at once and groups them into segments, while Queue and SendQueued decide
 * when each segment leaves. The state object is shared by all connections of a listener, so
 * request numbers run across them.
 */
#include "support/response_peer.h"

#include <openssl/ssl.h>

#include <deque>
#include <string_view>

#include "support/tls12_record_writer.h"
#include "support/tls_test_server.h"

namespace tessaro::testing {
namespace {

// The most plaintext that TLS allows in one record.
constexpr size_t kMaxRecordData = 16384;

std::string Text(const test::Record &record) { return std::string(record.begin(), record.end()); }

class ResponsePeer final : public host::net::FabricPeer {
 public:
  // The connection is counted when the peer is made, before any handshake. The certificates are
  // passed on as pointers, so the test has to keep them alive.
  ResponsePeer(const ResponsePeerOptions &options, std::shared_ptr<ResponsePeerState> state)
      : options_(options), state_(std::move(state)) {
    test::TlsServerOptions server_options{.certificate = options.certificate,
                                          .chain = options.chain,
                                          .version = options.version,
                                          .tls12_ciphers = options.tls12_ciphers,
                                          .session_tickets = options.session_tickets};
    server_ = std::make_unique<test::TlsTestServer>(server_options);
    ++state_->connections;
  }

  void OnReceive(host::net::FabricConnection &connection) override {
    // The handshake runs without a limit; the throttle is put in place at the end of a receive
    // that finds the handshake done, and is lifted here before the next bytes are taken.
    if (options_.throttle != 0) connection.SetWindow(host::net::FabricConnection::kUnlimited);
    std::string bytes = connection.TakeReceived();
    server_->Receive(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    server_->Pump();
    // The first failure stays, so that later receives do not replace the cause.
    if (!server_->failure().empty() && state_->failure.empty()) state_->failure = server_->failure();
    // Handshake flights go out as OpenSSL wrote them, one segment a record,
    // each one tick after the one before, so that they reach the client one
    // by one as it reads them. The driver looks at its handshake timer
    // between records, and the host's virtual clock has let a CheckEvent
    // jump to that timer's deadline while received records waited unread.
    for (const test::Record &record : server_->TakeRecords()) Queue(connection, Text(record), 1);
    // The writer is made only after OpenSSL's handshake records have been taken. TLS 1.2 numbers
    // the records of each direction, so from here on application data has to be sealed by the
    // writer, not by OpenSSL as well.
    if (options_.own_tls12_records && server_->handshake_done() && !writer_) {
      writer_ = std::make_unique<test::Tls12RecordWriter>(server_->ssl());
      if (!writer_->failure().empty()) state_->failure = writer_->failure();
    }
    AnswerRequests(connection);
    if (options_.throttle != 0 && server_->handshake_done()) connection.SetWindow(options_.throttle);
  }

 private:
  void AnswerRequests(host::net::FabricConnection &connection) {
    const std::vector<uint8_t> &plain = server_->received();
    std::string_view text(reinterpret_cast<const char *>(plain.data()), plain.size());
    for (;;) {
      // One receive can complete several requests or none; a partial header block stays unconsumed
      // until more arrives. The empty line alone ends a request, so requests are expected to have
      // no body.
      size_t end = text.find("\r\n\r\n", consumed_);
      if (end == std::string_view::npos) break;
      std::string request(text.substr(consumed_, end + 4 - consumed_));
      consumed_ = end + 4;
      // Taken before the push, so the first request gets index 0, while the answer function
      // already finds its own request in the list.
      size_t index = state_->requests.size();
      state_->requests.push_back(request);
      if (state_->answer) SendReply(connection, state_->answer(index, request));
    }
  }

  std::vector<std::string> DataRecords(const std::string &bytes) {
    std::vector<std::string> records;
    if (writer_) {
      // 40000 bytes become records of 16384, 16384 and 7232 bytes; an empty string gives none.
      for (size_t at = 0; at < bytes.size(); at += kMaxRecordData) {
        records.push_back(writer_->Seal(23, std::string_view(bytes).substr(at, kMaxRecordData)));
      }
      return records;
    }
    if (!bytes.empty()) server_->Write(bytes);
    for (const test::Record &record : server_->TakeRecords()) records.push_back(Text(record));
    return records;
  }

  // What OpenSSL writes for a post-handshake message of its own.
  std::vector<std::string> HandshakeRecords(int (*start)(SSL *)) {
    SSL *ssl = server_->ssl();
    // The start function only marks the message as pending; SSL_do_handshake makes OpenSSL write
    // it, so that its record can be collected here and keeps its place between the data steps.
    if (start(ssl) != 1 || SSL_do_handshake(ssl) != 1) state_->failure = "post-handshake message";
    std::vector<std::string> records;
    for (const test::Record &record : server_->TakeRecords()) records.push_back(Text(record));
    return records;
  }

  std::vector<std::string> StepRecords(const ReplyStep &step) {
    switch (step.kind) {
      case ReplyStep::Kind::kData:
        return DataRecords(step.bytes);
      case ReplyStep::Kind::kKeyUpdate:
        return HandshakeRecords([](SSL *ssl) { return SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED); });
      case ReplyStep::Kind::kSessionTicket:
        return HandshakeRecords(SSL_new_session_ticket);
      case ReplyStep::Kind::kWarningAlert:
        if (!writer_) {
          state_->failure = "a warning alert needs own_tls12_records";
          return {};
        }
        // An alert is two bytes, level and description: the default description 90 gives 0x01
        // 0x5A. The step needs at least one byte, as at(0) throws without it.
        return {writer_->Seal(21, std::string{'\x01', step.bytes.at(0)})};
      case ReplyStep::Kind::kPause:
        break;
    }
    return {};
  }

  // Pauses add up and are spent on the next segment: Data, Pause(3), Pause(2), Data sends the
  // second segment 5 ticks after the first. A pause also splits a one_segment reply, and one at
  // the very end has no effect.
  void SendReply(host::net::FabricConnection &connection, const Reply &reply) {
    uint64_t gap = 0;
    std::string joined;
    auto send = [&](std::string segment) {
      // Returning early keeps the collected gap for the next real segment.
      if (segment.empty()) return;
      Queue(connection, std::move(segment), gap);
      gap = 0;
    };
    for (const ReplyStep &step : reply.steps) {
      if (step.kind == ReplyStep::Kind::kPause) {
        send(std::move(joined));
        joined.clear();
        gap += step.ticks;
        continue;
      }
      for (std::string &record : StepRecords(step)) {
        if (reply.one_segment) {
          joined += record;
        } else {
          send(std::move(record));
        }
      }
    }
    send(std::move(joined));
  }

  // Segments leave in the order they were queued, each `gap` ticks of the
  // fabric's clock after the one before.
  void Queue(host::net::FabricConnection &connection, std::string segment, uint64_t gap) {
    outgoing_.push_back({std::move(segment), gap});
    // While a send is under way or a timer is pending, the segment only joins the queue; a second
    // run would overtake the gap being waited for.
    if (!sending_) SendQueued(connection);
  }

  void SendQueued(host::net::FabricConnection &connection) {
    sending_ = true;
    while (!outgoing_.empty() && outgoing_.front().gap == 0) {
      connection.Send(outgoing_.front().bytes);
      outgoing_.pop_front();
    }
    if (outgoing_.empty()) {
      sending_ = false;
      return;
    }
    uint64_t gap = outgoing_.front().gap;
    // The gap is cleared because the timer now stands for it; otherwise the wake-up would wait
    // again. Three segments with gap 1 queued together leave at ticks 1, 2 and 3. The callback
    // holds the peer and the connection by address, so both must exist when it fires.
    outgoing_.front().gap = 0;
    connection.After(gap, [this, &connection] { SendQueued(connection); });
  }

  ResponsePeerOptions options_;
  std::shared_ptr<ResponsePeerState> state_;
  std::unique_ptr<test::TlsTestServer> server_;
  std::unique_ptr<test::Tls12RecordWriter> writer_;
  size_t consumed_ = 0;  // plaintext bytes of requests already answered
  struct Outgoing {
    std::string bytes;
    uint64_t gap;
  };
  std::deque<Outgoing> outgoing_;
  bool sending_ = false;  // a send of the queue is under way or scheduled
};

}  // namespace

ReplyStep Data(std::string bytes) { return {ReplyStep::Kind::kData, std::move(bytes), 0}; }
ReplyStep KeyUpdate() { return {ReplyStep::Kind::kKeyUpdate, {}, 0}; }
ReplyStep SessionTicket() { return {ReplyStep::Kind::kSessionTicket, {}, 0}; }
ReplyStep WarningAlert(uint8_t description) {
  return {ReplyStep::Kind::kWarningAlert, std::string(1, static_cast<char>(description)), 0};
}
ReplyStep Pause(uint64_t ticks) { return {ReplyStep::Kind::kPause, {}, ticks}; }

host::net::Fabric::Listener ServeResponses(ResponsePeerOptions options, std::shared_ptr<ResponsePeerState> state) {
  // The listener outlives this call, so it holds the options by value and copies them into each
  // peer.
  return [options = std::move(options), state](const host::net::LinkAddress &) {
    return host::net::FabricAnswer::Accept(std::make_unique<ResponsePeer>(options, state));
  };
}

}  // namespace tessaro::testing
