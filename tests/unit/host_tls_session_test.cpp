// The host TLS session engine against a real OpenSSL server, record by record:
// handshakes of both versions, application data in the driver's record form,
// post-handshake messages, closes and alerts in both directions, and the
// output-buffer and allocation contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "host/tls/key_log.h"
#include "support/certs.h"
#include "support/tls_engine_client.h"
#include "support/tls_link.h"
#include "support/tls_test_server.h"

namespace tessaro::test {
namespace {

using host::tls::ByteView;
using host::tls::TlsSession;

// The chain is issued for this name, the client verifies it, and the servers are expected to see
// it as the SNI name.
constexpr const char *kHost = "www.example.test";

// The parameter is the OpenSSL constant of the single version the server will speak. Each test
// gets a client that trusts the chain's root and verifies the host, and then usually builds a
// server and a link and calls Connect.
class TlsSessionTest : public testing::TestWithParam<int> {
 protected:
  // These checks are EXPECTs because the ASSERT macros return from the function, which a
  // constructor does not allow.
  TlsSessionTest() : chain_(MakeServerChain(kHost)) {
    EXPECT_EQ(client_.session().AddTrustedCertificate(chain_.root.Der()), EFI_SUCCESS);
    EXPECT_EQ(client_.session().SetVerifyMethod(EFI_TLS_VERIFY_PEER), EFI_SUCCESS);
    EXPECT_EQ(client_.session().SetVerifyHost(EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, kHost), EFI_SUCCESS);
  }

  // The options hold pointers into chain_, not copies, so a server built from them must not
  // outlive the fixture.
  TlsServerOptions ServerOptions() const {
    TlsServerOptions options;
    options.certificate = &chain_.leaf;
    options.chain = {&chain_.intermediate};
    options.version = GetParam();
    return options;
  }

  bool Tls13() const { return GetParam() == TLS1_3_VERSION; }

  // Handshake, then the TLS 1.3 session tickets taken in (each an empty record).
  void Connect(TlsTestServer &server, TlsLink &link) {
    ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring) << client_.session().failure();
    // Draining here leaves the link's queue empty, which lets tests write once and then expect
    // exactly one queued record.
    EFI_STATUS status = EFI_SUCCESS;
    EXPECT_TRUE(link.ReceiveAll(&status).empty());
    ASSERT_EQ(status, EFI_SUCCESS);
    // The server is asked separately because the client can reach data transfer as soon as it has
    // produced its last handshake message, before the server has processed it.
    ASSERT_TRUE(server.handshake_done()) << server.failure();
  }

  TestChain chain_;
  EngineClient client_;
};

INSTANTIATE_TEST_SUITE_P(Versions, TlsSessionTest, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto &info) { return info.param == TLS1_3_VERSION ? "Tls13" : "Tls12"; });

TEST_P(TlsSessionTest, HandshakeThenDataBothWays) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  const auto version = client_.session().NegotiatedVersion();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->Major, 3);
  EXPECT_EQ(version->Minor, Tls13() ? 4 : 3);
  EXPECT_EQ(server.server_name(), kHost);
  EXPECT_EQ(client_.session().verify_error(), "");

  server.Write("HTTP/1.1 200 OK\r\n\r\n");
  EFI_STATUS status = EFI_ABORTED;
  EXPECT_EQ(link.ReceiveAll(&status), Bytes("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_EQ(status, EFI_SUCCESS);

  ASSERT_EQ(link.Send(Bytes("GET / HTTP/1.1\r\n\r\n")), EFI_SUCCESS);
  EXPECT_EQ(server.received(), Bytes("GET / HTTP/1.1\r\n\r\n"));
  // Counts the engine's output buffers not yet given back; zero shows that each allocation made
  // through the client's allocator was released.
  EXPECT_EQ(client_.allocator().outstanding(), 0);
}

TEST_P(TlsSessionTest, FullRecordDecryptsIntoOnePlaintextRecordWithNativeLength) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  // 16384 bytes, 2^14, is the largest plaintext one TLS record may carry, so this payload must
  // come through as a single record.
  std::vector<uint8_t> payload(16384);
  // The factor 7 makes neighbouring bytes differ while still running through all 256 values (index
  // 37 gives 259, stored as 3), so a shifted or misplaced piece shows up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  server.Write(payload);
  link.CollectFromServer();
  ASSERT_EQ(link.to_client().size(), 1u);

  // The view points into the record at the front of the link's queue, so that record must not be
  // popped before the decryption is done.
  const ByteView fragments[1] = {link.to_client().front()};
  Record output;
  ASSERT_EQ(client_.DecryptFragments(fragments, &output), EFI_SUCCESS);
  ASSERT_EQ(output.size(), 5 + payload.size());
  uint16_t length = 0;
  // The length is read in machine order. On a little-endian machine 16384 is stored as 00 40,
  // where a record on the wire would have 40 00.
  std::memcpy(&length, output.data() + 3, sizeof length);
  EXPECT_EQ(output[0], 23);
  EXPECT_EQ(length, 16384);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), output.begin() + 5));
}

TEST_P(TlsSessionTest, PlaintextRecordsMayStraddleFragments) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  std::vector<uint8_t> records = DriverPlaintextRecord(Bytes("first record"));
  const std::vector<uint8_t> big(16384, 'x');
  const std::vector<uint8_t> second = DriverPlaintextRecord(big);
  records.insert(records.end(), second.begin(), second.end());
  // Cut inside the first header, inside the first body, and inside the second header.
  const ByteView all(records);
  // The first record is 5 + 12 = 17 bytes. The pieces cover offsets 0-1, 2-10, 11-18 and 19
  // onwards, so the third holds the last 6 body bytes of the first record and 2 header bytes of
  // the second.
  const ByteView fragments[4] = {all.subspan(0, 2), all.subspan(2, 9), all.subspan(11, 8), all.subspan(19)};

  Record wire;
  ASSERT_EQ(client_.EncryptFragments(fragments, &wire), EFI_SUCCESS);
  // Two plaintext records give two encrypted ones: where the fragments were cut has no influence
  // on the record boundaries.
  EXPECT_EQ(CountRecords(wire), 2u);
  server.Receive(wire);
  server.Pump();
  std::vector<uint8_t> expected = Bytes("first record");
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(server.received(), expected);
}

struct MalformedPlaintext {
  const char *name;
  std::vector<uint8_t> bytes;
};

// The record is taken by value, so the caller's copy keeps its true length. It must have at least
// its 5 header bytes, since the field at offsets 3 and 4 is overwritten in machine order.
std::vector<uint8_t> WithLength(std::vector<uint8_t> record, uint16_t length) {
  std::memcpy(record.data() + 3, &length, sizeof length);
  return record;
}

TEST_P(TlsSessionTest, MalformedPlaintextIsRefusedAndNothingIsSent) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  std::vector<uint8_t> handshake_type = DriverPlaintextRecord(Bytes("data"));
  // Type 22 is a handshake record; ProcessPacket's input must be type 23, application data.
  handshake_type[0] = 22;
  std::vector<uint8_t> valid_then_short = DriverPlaintextRecord(Bytes("lost"));
  // Three of five header bytes after a complete record. The whole input has to be checked before
  // anything is encrypted, or the valid part would be used up in a call that reports failure.
  valid_then_short.insert(valid_then_short.end(), {0x17, 0, 0});
  // Each case breaks one rule. The first has all 16385 bytes present, so only the limit of 16384
  // is exceeded; the second claims 10 bytes where 3 follow the header.
  const MalformedPlaintext cases[] = {
      {"longer than one record", WithLength(std::vector<uint8_t>(5 + 16385, 'a'), 16385)},
      {"length beyond the data", WithLength(DriverPlaintextRecord(Bytes("abc")), 10)},
      {"header cut short", {0x17, 0, 0}},
      {"not application data", handshake_type},
      {"a valid record followed by a cut header", valid_then_short},
  };
  for (const auto &bad : cases) {
    SCOPED_TRACE(bad.name);
    const ByteView fragments[1] = {bad.bytes};
    Record wire;
    EXPECT_EQ(client_.EncryptFragments(fragments, &wire), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(wire.empty());
  }
  // The array has one element because C++ has no empty arrays; the span of length 0 over it is
  // what makes the input a list without fragments.
  const ByteView none[1] = {};
  Record wire;
  EXPECT_EQ(client_.EncryptFragments(std::span<const ByteView>(none, 0), &wire), EFI_INVALID_PARAMETER);

  // The session is intact: the next record is the first the server sees.
  ASSERT_EQ(link.Send(Bytes("intact")), EFI_SUCCESS);
  EXPECT_EQ(server.received(), Bytes("intact"));
  EXPECT_EQ(client_.allocator().outstanding(), 0);
}

TEST_P(TlsSessionTest, ServerCloseNotifyIsAnsweredAndEndsTheSession) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  server.Close();
  EFI_STATUS status = EFI_SUCCESS;
  link.ReceiveAll(&status);
  // TLS 1.2 alerts travel as alert records (the driver hands those to
  // BuildResponsePacket); TLS 1.3 alerts are encrypted application data.
  EXPECT_EQ(status, Tls13() ? EFI_ABORTED : EFI_SUCCESS);
  // Even where ReceiveAll reported EFI_ABORTED, an orderly close by the server leaves the session
  // in Closing and not in Error.
  EXPECT_EQ(client_.State(), EfiTlsSessionClosing);

  Record reply;
  ASSERT_EQ(client_.Respond({}, &reply), EFI_SUCCESS);
  // The answer may already have gone out while ReceiveAll was running, so an empty reply is
  // accepted here. What counts is that the server has seen the close.
  if (!reply.empty()) link.ToServer(reply);
  EXPECT_TRUE(server.peer_closed()) << "the client answers close_notify with close_notify";

  Record wire;
  EXPECT_EQ(client_.Encrypt(Bytes("too late"), &wire), EFI_ABORTED);
  std::vector<uint8_t> plaintext;
  Record header;
  // The smallest plausible application data record: type 23, version 3.3, length 1 in network
  // order and one body byte. The state refuses it before its contents could matter.
  EXPECT_EQ(client_.Decrypt(Record{23, 3, 3, 0, 1, 0}, &plaintext, &header), EFI_ABORTED);
}

TEST_P(TlsSessionTest, ClientCloseNotifyReachesTheServerOnce) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  ASSERT_EQ(client_.SetState(EfiTlsSessionClosing), EFI_SUCCESS);
  Record close;
  ASSERT_EQ(client_.Respond({}, &close), EFI_SUCCESS);
  ASSERT_EQ(CountRecords(close), 1u);
  link.ToServer(close);
  EXPECT_TRUE(server.peer_closed());

  Record again;
  // The close_notify was handed out by the first call. A second poll finds nothing pending and
  // succeeds with no output, so polling again does no harm.
  ASSERT_EQ(client_.Respond({}, &again), EFI_SUCCESS);
  EXPECT_TRUE(again.empty());
  Record wire;
  EXPECT_EQ(client_.Encrypt(Bytes("after close"), &wire), EFI_ABORTED);
}

TEST_P(TlsSessionTest, FatalAlertFromServerDuringDataTransferEndsTheSession) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  Record wire;
  ASSERT_EQ(client_.Encrypt(Bytes("will be damaged"), &wire), EFI_SUCCESS);
  wire.back() ^= 0x01;  // breaks the record's integrity tag
  link.ToServer(wire);
  // The server has to have rejected the damaged record, otherwise there would be no alert for the
  // client to receive below.
  ASSERT_NE(server.failure(), "");

  EFI_STATUS status = EFI_SUCCESS;
  link.ReceiveAll(&status);
  EXPECT_EQ(status, Tls13() ? EFI_ABORTED : EFI_SUCCESS);
  // A fatal alert leads to Error, where a close_notify would have led to Closing; the record paths
  // return EFI_ABORTED in both.
  EXPECT_EQ(client_.State(), EfiTlsSessionError);
  EXPECT_NE(client_.session().failure().find("bad record mac"), std::string::npos) << client_.session().failure();

  // No alert answers a fatal alert.
  Record reply;
  ASSERT_EQ(client_.Respond({}, &reply), EFI_SUCCESS);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(client_.Encrypt(Bytes("after the alert"), &wire), EFI_ABORTED);

  // The driver still shuts the session before it reconnects: that must
  // succeed, and send no close_notify over a failed session.
  ASSERT_EQ(client_.SetState(EfiTlsSessionClosing), EFI_SUCCESS);
  ASSERT_EQ(client_.Respond({}, &reply), EFI_SUCCESS);
  EXPECT_TRUE(reply.empty());
  std::vector<uint8_t> plaintext;
  Record header;
  EXPECT_EQ(client_.Decrypt(Record{23, 3, 3, 0, 1, 0}, &plaintext, &header), EFI_ABORTED);
}

TEST_P(TlsSessionTest, OutputThatDoesNotFitIsKeptForTheRetry) {
  TlsTestServer server(ServerOptions());
  TlsSession &session = client_.session();
  // Eight bytes cannot hold a ClientHello, so the very first call is certain to take the retry
  // path.
  std::vector<uint8_t> buffer(8);

  // Every call first with too little room (none at all for the records), then
  // once more with the size it asked for and the same input: the handshake
  // only completes if no input was fed twice and no output lost.
  auto respond = [&](const Record &input, size_t first_room) {
    size_t size = first_room;
    // With no room at all the pointer is null too, which makes the call a pure size query. If the
    // input causes no output, it succeeds at once with size 0 and there is no second call.
    EFI_STATUS status = session.BuildResponse(input, first_room == 0 ? nullptr : buffer.data(), &size);
    if (status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_GT(size, first_room);
      buffer.assign(size, 0);
      status = session.BuildResponse(input, buffer.data(), &size);
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    // The session writes the number of bytes produced back to size, which can be smaller than the
    // buffer kept from an earlier, longer output.
    return Record(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
  };

  server.Receive(respond({}, 8));
  server.Pump();
  std::deque<Record> records;
  for (Record &record : server.TakeRecords()) records.push_back(std::move(record));
  // The loop stops when the client leaves the handshaking state. Session tickets a TLS 1.3 server
  // sends afterwards may still be queued and are deliberately not fed to BuildResponse, since they
  // belong to the data phase.
  while (!records.empty() && session.state() == EfiTlsSessionHandShaking) {
    const Record output = respond(records.front(), 0);
    records.pop_front();
    if (!output.empty()) {
      server.Receive(output);
      server.Pump();
      for (Record &record : server.TakeRecords()) records.push_back(std::move(record));
    }
  }
  EXPECT_EQ(session.state(), EfiTlsSessionDataTransferring) << session.failure();
  EXPECT_TRUE(server.handshake_done()) << server.failure();
}

TEST_P(TlsSessionTest, NewHandshakeAfterNotStartedUsesTheSameSettings) {
  {
    TlsTestServer server(ServerOptions());
    TlsLink link(client_, server);
    Connect(server, link);
    // Settings are locked while a connection exists. The refused name must leave the old one in
    // place, which the second server's SNI check confirms.
    EXPECT_EQ(client_.session().SetVerifyHost(EFI_TLS_VERIFY_FLAG_NONE, "other.example.test"), EFI_NOT_READY);
  }
  // Going back to NotStarted drops the connection, including its negotiated version, but keeps the
  // trust anchor, verify method and host name the fixture set once in its constructor.
  ASSERT_EQ(client_.SetState(EfiTlsSessionNotStarted), EFI_SUCCESS);
  EXPECT_FALSE(client_.session().NegotiatedVersion().has_value());

  // The old server still holds the keys of the first connection, so a new handshake needs a new
  // one.
  TlsTestServer second(ServerOptions());
  TlsLink link(client_, second);
  Connect(second, link);
  EXPECT_EQ(second.server_name(), kHost);
  ASSERT_EQ(link.Send(Bytes("second connection")), EFI_SUCCESS);
  EXPECT_EQ(second.received(), Bytes("second connection"));
}

TEST_P(TlsSessionTest, AllocationFailureConsumesNothing) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  client_.allocator().FailNext(1);
  Record wire;
  EXPECT_EQ(client_.Encrypt(Bytes("not sent"), &wire), EFI_OUT_OF_RESOURCES);
  // The server can read this record only if the failed attempt did not advance the client's
  // sequence number.
  ASSERT_EQ(link.Send(Bytes("sent")), EFI_SUCCESS);
  EXPECT_EQ(server.received(), Bytes("sent"));

  server.Write("reply");
  link.CollectFromServer();
  ASSERT_EQ(link.to_client().size(), 1u);
  // A copy is kept because the same bytes are offered twice. If the failed call had already taken
  // the record in, the read sequence would have moved on and the second decryption would fail.
  const Record record = link.to_client().front();
  std::vector<uint8_t> plaintext;
  Record header;
  client_.allocator().FailNext(1);
  EXPECT_EQ(client_.Decrypt(record, &plaintext, &header), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(client_.Decrypt(record, &plaintext, &header), EFI_SUCCESS);
  EXPECT_EQ(plaintext, Bytes("reply"));
  EXPECT_EQ(client_.allocator().outstanding(), 0);
}

TEST_P(TlsSessionTest, KeyLogHoldsTheSecretsOfThisHandshake) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tessaro-keylog-" + std::to_string(::getpid()) + ".txt");
  // Text left by an earlier process with the same id must not be what the search finds.
  std::filesystem::remove(path);
  {
    EngineClient logged;
    auto key_log = std::make_shared<host::tls::KeyLogFile>(path.string());
    logged.ReplaceSession(TlsSession::Create(key_log));
    // The replacement session has none of the fixture's settings and so no trusted root.
    // Verification is turned off because this test is about the log and not about the certificate.
    ASSERT_EQ(logged.session().SetVerifyMethod(EFI_TLS_VERIFY_NONE), EFI_SUCCESS);
    TlsTestServer server(ServerOptions());
    TlsLink link(logged, server);
    ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring);

    const auto random = logged.session().ClientRandom();
    ASSERT_TRUE(random.has_value());
    std::string hex;
    for (size_t i = 0; i < sizeof *random; ++i) {
      // Two hex digits and the terminating NUL. The %02x keeps leading zeros, so 0x0a becomes 0a
      // and the 32 random bytes always give 64 characters.
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", reinterpret_cast<const uint8_t *>(&*random)[i]);
      hex += digits;
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // A key log line is a label, the client random and a secret. TLS 1.2 logs one master secret
    // under CLIENT_RANDOM, TLS 1.3 its traffic secrets under labels of their own. Matching label
    // and random together ties the line to this handshake.
    const std::string label = Tls13() ? "CLIENT_TRAFFIC_SECRET_0 " : "CLIENT_RANDOM ";
    EXPECT_NE(text.str().find(label + hex + " "), std::string::npos) << text.str();
  }
  std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------
// Version-specific behaviour.
// ---------------------------------------------------------------------------

class TlsSessionTls13Test : public TlsSessionTest {};
// The derived class gives these tests a suite name of their own, so they run with this one version
// while the base suite runs with both.
INSTANTIATE_TEST_SUITE_P(Tls13, TlsSessionTls13Test, testing::Values(TLS1_3_VERSION),
                         [](const auto &) { return "Tls13"; });

TEST_P(TlsSessionTls13Test, PostHandshakeMessagesYieldEmptyRecords) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  // Connect would already have drained the tickets this test wants to look at, so the handshake is
  // run directly.
  ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring);
  ASSERT_EQ(link.to_client().size(), 2u) << "two session tickets";
  while (!link.to_client().empty()) {
    std::vector<uint8_t> plaintext;
    Record header;
    ASSERT_EQ(client_.Decrypt(link.to_client().front(), &plaintext, &header), EFI_SUCCESS);
    link.to_client().pop_front();
    // Starting at 1 makes the later comparison with 0 depend on the value copied from the header.
    uint16_t length = 1;
    std::memcpy(&length, header.data() + 3, sizeof length);
    EXPECT_EQ(header[0], 23);
    EXPECT_EQ(length, 0);
  }

  // A key update the server asks to be answered: the update itself is an
  // empty record, and the answer leads the client's next output.
  server.RequestKeyUpdate();
  server.Write("after the update");
  EFI_STATUS status = EFI_ABORTED;
  EXPECT_EQ(link.ReceiveAll(&status), Bytes("after the update"));
  ASSERT_EQ(status, EFI_SUCCESS);

  Record wire;
  ASSERT_EQ(client_.Encrypt(Bytes("answer"), &wire), EFI_SUCCESS);
  EXPECT_EQ(CountRecords(wire), 2u) << "key update, then the data";
  link.ToServer(wire);
  EXPECT_EQ(server.received(), Bytes("answer"));
  EXPECT_EQ(server.failure(), "");
}

class TlsSessionTls12Test : public TlsSessionTest {};
INSTANTIATE_TEST_SUITE_P(Tls12, TlsSessionTls12Test, testing::Values(TLS1_2_VERSION),
                         [](const auto &) { return "Tls12"; });

TEST_P(TlsSessionTls12Test, RenegotiationRequestIsDeclinedWithoutEndingTheSession) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  server.RequestRenegotiation();
  link.CollectFromServer();
  ASSERT_EQ(link.to_client().size(), 1u);
  // Type 22 sends the record to BuildResponse and not to the decrypt path, although the session is
  // already transferring data.
  ASSERT_EQ(RecordType(link.to_client().front()), 22);
  Record reply;
  ASSERT_EQ(client_.Respond(link.to_client().front(), &reply), EFI_SUCCESS);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(RecordType(reply), 21) << "a no_renegotiation alert";
  // A no_renegotiation alert is a warning and not a fatal alert, so the existing keys and the
  // session stay in use.
  EXPECT_EQ(client_.State(), EfiTlsSessionDataTransferring);
}

TEST_P(TlsSessionTls12Test, ApplicationDataIsNotTakenByBuildResponse) {
  TlsTestServer server(ServerOptions());
  TlsLink link(client_, server);
  Connect(server, link);

  server.Write("data");
  link.CollectFromServer();
  ASSERT_EQ(link.to_client().size(), 1u);
  Record reply;
  // The refusal must not take the record in: the same front record is decrypted successfully right
  // after.
  EXPECT_EQ(client_.Respond(link.to_client().front(), &reply), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> plaintext;
  Record header;
  ASSERT_EQ(client_.Decrypt(link.to_client().front(), &plaintext, &header), EFI_SUCCESS);
  EXPECT_EQ(plaintext, Bytes("data"));
}

// ---------------------------------------------------------------------------
// Before and around the handshake.
// ---------------------------------------------------------------------------

TEST(TlsSessionStateTest, RecordOperationsWaitForTheHandshake) {
  EngineClient client;
  Record wire;
  EXPECT_EQ(client.Encrypt(Bytes("early"), &wire), EFI_NOT_READY);
  std::vector<uint8_t> plaintext;
  Record header;
  EXPECT_EQ(client.Decrypt(Record{23, 3, 3, 0, 1, 0}, &plaintext, &header), EFI_NOT_READY);
  // A handshake record is refused as well, because the session has not sent its ClientHello and
  // has nothing this could answer.
  EXPECT_EQ(client.Respond(Record{22, 3, 3, 0, 0}, &wire), EFI_NOT_READY);
  // Data transfer and error are states the session reaches by itself. A caller asking for them is
  // refused, and the state stays as it was.
  EXPECT_EQ(client.SetState(EfiTlsSessionDataTransferring), EFI_INVALID_PARAMETER);
  EXPECT_EQ(client.SetState(EfiTlsSessionError), EFI_INVALID_PARAMETER);
  EXPECT_EQ(client.State(), EfiTlsSessionNotStarted);
}

TEST(TlsSessionStateTest, FatalAlertFromServerDuringHandshake) {
  const TestChain chain = MakeServerChain(kHost);
  EngineClient client;
  ASSERT_EQ(client.session().SetVerifyMethod(EFI_TLS_VERIFY_NONE), EFI_SUCCESS);
  // This suite exists for TLS 1.2 alone while the server speaks only TLS 1.3, so the two cannot
  // agree and the server ends the handshake with an alert.
  const EFI_TLS_CIPHER tls12_only[] = {{0xC0, 0x2B}};
  ASSERT_EQ(client.session().SetCipherList(tls12_only), EFI_SUCCESS);
  TlsTestServer server({.certificate = &chain.leaf, .version = TLS1_3_VERSION});
  TlsLink link(client, server);

  EXPECT_EQ(link.Handshake(), EfiTlsSessionError);
  EXPECT_NE(client.session().failure().find("alert"), std::string::npos) << client.session().failure();
  EXPECT_TRUE(link.to_client().empty());
  Record reply;
  ASSERT_EQ(client.Respond({}, &reply), EFI_SUCCESS);
  EXPECT_TRUE(reply.empty()) << "no alert answers a fatal alert";
  EXPECT_FALSE(client.session().NegotiatedCipher().has_value());
}

TEST(TlsSessionStateTest, ClosingBeforeTheHandshakeFinishedSendsNothing) {
  EngineClient client;
  Record hello;
  ASSERT_EQ(client.Respond({}, &hello), EFI_SUCCESS);
  ASSERT_FALSE(hello.empty());
  // The handshake is begun but no keys are agreed, so closing just ends the session without a
  // close_notify.
  ASSERT_EQ(client.SetState(EfiTlsSessionClosing), EFI_SUCCESS);
  Record close;
  ASSERT_EQ(client.Respond({}, &close), EFI_SUCCESS);
  EXPECT_TRUE(close.empty());

  EngineClient never_started;
  ASSERT_EQ(never_started.SetState(EfiTlsSessionClosing), EFI_SUCCESS);
  ASSERT_EQ(never_started.Respond({}, &close), EFI_SUCCESS);
  EXPECT_TRUE(close.empty());
  std::vector<uint8_t> plaintext;
  Record header;
  // After closing a session that never connected the two directions differ: decrypting reports
  // EFI_NOT_READY, as if no handshake had been run, while encrypting reports EFI_ABORTED.
  EXPECT_EQ(never_started.Decrypt(Record{23, 3, 3, 0, 1, 0}, &plaintext, &header), EFI_NOT_READY);
  EXPECT_EQ(never_started.Encrypt(Bytes("nothing"), &close), EFI_ABORTED);
}

TEST(TlsSessionSettingsTest, RefusedSettingsChangeNothing) {
  auto session = TlsSession::Create();
  // One accepted setting comes first so that the refused ones after it have something to damage;
  // name and flags are compared together at the end.
  EXPECT_EQ(session->SetVerifyHost(EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, "kept.example.test"), EFI_SUCCESS);
  EXPECT_EQ(session->SetVerifyHost(EFI_TLS_VERIFY_FLAG_NONE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->SetVerifyHost(EFI_TLS_VERIFY_FLAG_NONE, ""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->SetVerifyHost(0x40, "bit.example.test"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->SetVerifyHost(EFI_TLS_VERIFY_FLAG_NONE, std::string(256, 'a').c_str()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->host_name(), "kept.example.test");
  EXPECT_EQ(session->host_flags(), EFI_TLS_VERIFY_FLAG_NO_WILDCARDS);

  EXPECT_EQ(session->SetVerifyMethod(0x8), EFI_INVALID_PARAMETER);
  // No call here has set a method successfully, so this is also the default: a new session
  // verifies its peer.
  EXPECT_EQ(session->verify_method(), EFI_TLS_VERIFY_PEER);
  // The two errors separate a valid role the engine does not offer from a number that is no role
  // at all.
  EXPECT_EQ(session->SetConnectionEnd(EfiTlsServer), EFI_UNSUPPORTED);
  EXPECT_EQ(session->SetConnectionEnd(7), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->SetConnectionEnd(EfiTlsClient), EFI_SUCCESS);
  // Version 3.1 is TLS 1.0 and 3.5 lies above TLS 1.3 (3.4), so the pair tests both sides of the
  // supported range.
  EXPECT_EQ(session->SetVersion({3, 1}), EFI_UNSUPPORTED);
  EXPECT_EQ(session->SetVersion({3, 5}), EFI_UNSUPPORTED);
}

TEST(TlsSessionSettingsTest, TrustedCertificateMustBeExactlyOneDerCertificate) {
  const TestCertificate root = IssueCertificate(AuthorityProfile("Trust Input Root"));
  const std::vector<uint8_t> der = root.Der();
  // One byte too many and one too few: the length in the DER header must match the input exactly,
  // so neither padding nor a cut is overlooked. The PEM text holds the same certificate but is not
  // DER.
  std::vector<uint8_t> trailing = der;
  trailing.push_back(0);
  const std::vector<uint8_t> truncated(der.begin(), der.end() - 1);
  const std::string pem = root.Pem();

  auto session = TlsSession::Create();
  EXPECT_EQ(session->AddTrustedCertificate({}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->AddTrustedCertificate(trailing), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->AddTrustedCertificate(truncated), EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->AddTrustedCertificate(ByteView(reinterpret_cast<const uint8_t *>(pem.data()), pem.size())),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(session->AddTrustedCertificate(der), EFI_SUCCESS);
  EXPECT_EQ(session->AddTrustedCertificate(der), EFI_SUCCESS) << "the same anchor twice is harmless";
}

}  // namespace
}  // namespace tessaro::test
