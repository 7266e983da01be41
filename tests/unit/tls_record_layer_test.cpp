// The TLS record layer over a fake TLS protocol and a scripted peer on the
// in-memory fabric: the layer's own framing, reassembly, answers and limits,
// with every byte boundary chosen by the test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/net/fabric.h"
#include "support/fake_tls.h"
#include "support/firmware_fixture.h"
#include "support/scripted_peer.h"
#include "support/transport_rig.h"
#include "tls/tls_record_io.h"

namespace tessaro::testing {
namespace {

using host::net::LinkAddress;

// Runs the record layer's receive, handshake, close and crypt calls against a scripted TCP peer,
// with a fake in place of the TLS protocol. The script decides which bytes arrive and in what
// pieces, the fake decides what decryption and response building return, and both record what they
// were given. A received record goes either to decryption, when it carries application data, or to
// the response builder, whose output is sent to the peer. Time is virtual, so waits of an hour
// cost nothing. State in the fake outlasts a connection, so loops over cases reset the parts they
// check.
const LinkAddress kServer = LinkAddress::V4(192, 0, 2, 10, 443);

std::string Bytes(size_t count, char fill) { return std::string(count, fill); }

// Holds the fake, the peers' reports and the timers, while each test owns its rig and may build
// several in turn. The reports of all connections collect in one vector, whose last element
// belongs to the newest connection.
class TlsRecordLayerTest : public host::VirtualClockFirmwareTest {
protected:
  // A rig whose instance is connected to a peer playing `script`, with the
  // fake TLS protocol behind its TLS block.
  std::unique_ptr<TransportRig> ConnectedRig(PeerScript script) {
    auto rig = std::make_unique<TransportRig>(firmware());
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns the rig. A failed step is reported and the function carries on.
    EXPECT_EQ(rig->Status(), EFI_SUCCESS) << rig->Failure();
    // The peer has to be listening before the rig connects.
    rig->fabric()->Listen(kServer, ServeScript(std::move(script), reports_));
    EXPECT_EQ(rig->Connect(kServer, rig->NewWrap()), EFI_SUCCESS);
    EXPECT_EQ(rig->UseTls(tls_), EFI_SUCCESS);
    return rig;
  }

  // A timer armed to fire after `seconds`.
  EFI_EVENT ArmedTimer(uint64_t seconds) {
    EFI_EVENT timer = nullptr;
    EXPECT_EQ(BS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer), EFI_SUCCESS);
    // SetTimer counts in units of 100 ns, so one second is 10,000,000.
    EXPECT_EQ(BS->SetTimer(timer, TimerRelative, seconds * 10000000), EFI_SUCCESS);
    // Remembered so that TearDown() can close it; a test passes the event on and does not close it
    // itself.
    timers_.push_back(timer);
    return timer;
  }

  void TearDown() override {
    for (EFI_EVENT timer : timers_) BS->CloseEvent(timer);
    VirtualClockFirmwareTest::TearDown();
  }

  // Before a peer has reported there is no last element to read, so the answer is an empty string.
  std::string Received() const { return reports_->empty() ? "" : reports_->back().received; }

  FakeTls tls_;
  std::shared_ptr<std::vector<PeerReport>> reports_ = std::make_shared<std::vector<PeerReport>>();
  std::vector<EFI_EVENT> timers_;
};

TEST_F(TlsRecordLayerTest, RecordHeadersOutsideTlsRecordsAreRefusedBeforeAnythingIsPassedOn) {
  struct Case {
    const char *name;
    std::string header;
  };
  // The accepted content types are 20 to 23 and the accepted versions 3.1 to 3.3. The cases take
  // the nearest values outside these ranges, and two wrong major versions whose minor number would
  // be accepted.
  const Case cases[] = {
      {"content type 19", TlsRecord(19, "")},      {"content type 24", TlsRecord(24, "")},
      {"version 3.0", TlsRecord(23, "", 3, 0)},   {"version 3.4", TlsRecord(23, "", 3, 4)},
      {"version 2.3", TlsRecord(22, "", 2, 3)},   {"version 4.1", TlsRecord(21, "", 4, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tls_.processed.clear();
    tls_.build_inputs.clear();
    auto rig = ConnectedRig(PeerScript().Send(c.header.substr(0, 3) + "\x00\x10" + Bytes(16, 'x')));
    // 123 is a marker: if it is still there after the call, a refused header left the caller's
    // fragment alone.
    PacketFragment out = {123, nullptr};
    EXPECT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_PROTOCOL_ERROR);
    EXPECT_EQ(out.Length, 123u);
    EXPECT_TRUE(tls_.processed.empty());
    EXPECT_TRUE(tls_.build_inputs.empty());
  }
}

TEST_F(TlsRecordLayerTest, EveryAcceptedContentTypeAndVersionIsReceived) {
  for (uint8_t minor : {1, 2, 3}) {
    for (uint8_t type : {20, 21, 22, 23}) {
      SCOPED_TRACE(::testing::Message() << "type " << int(type) << " version 3." << int(minor));
      std::string record = TlsRecord(type, "abc", 3, minor);
      auto rig = ConnectedRig(PeerScript().Send(record));
      PacketBuffer *packet = nullptr;
      ASSERT_EQ(TlsReceiveRecord(rig->instance(), &packet, nullptr), EFI_SUCCESS);
      // The record may lie in several blocks of the packet, so it is copied out into one string
      // before comparing. The packet includes the 5 header bytes and belongs to the caller, who
      // releases it.
      std::string flat(packet->TotalSize, '\0');
      PacketBufferCopyOut(packet, packet->TotalSize, reinterpret_cast<UINT8 *>(flat.data()));
      EXPECT_EQ(flat, record);
      PacketBufferRelease(packet);
    }
  }
}

TEST_F(TlsRecordLayerTest, ABodyArrivingInThreePiecesIsReassembledIntoOneRecord) {
  // Each piece has its own letter, so a lost, repeated or swapped piece changes the result. The
  // cuts are at 100 and 250, which makes pieces of 100, 150 and 50 bytes after the separate
  // header.
  std::string body = Bytes(100, 'a') + Bytes(150, 'b') + Bytes(50, 'c');
  std::string record = TlsRecord(23, body);
  auto rig = ConnectedRig(
      PeerScript().Send(record.substr(0, 5)).Send(body.substr(0, 100)).Send(body.substr(100, 150)).Send(body.substr(250)));
  PacketFragment out = {};
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  ASSERT_EQ(tls_.processed.size(), 1u);
  EXPECT_EQ(tls_.processed[0].first, EfiTlsDecrypt);
  // Decryption gets header and body in one run, 5 + 300 bytes, while the caller gets the 300 body
  // bytes without the header.
  EXPECT_EQ(tls_.processed[0].second, record);
  ASSERT_EQ(out.Length, 300u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), body);
  // The data is a pool allocation handed to the caller, so each successful receive that returns
  // data ends with this call.
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, AHeaderSplitAcrossSegmentsIsReadWhole) {
  std::string record = TlsRecord(23, "payload");
  // The 5 header bytes arrive as 1, 3 and 1, the last one together with the body, so the final
  // read must not take body bytes for header.
  auto rig = ConnectedRig(PeerScript().Send(record.substr(0, 1)).Send(record.substr(1, 3)).Send(record.substr(4)));
  PacketFragment out = {};
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "payload");
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, ARecordOfLengthZeroIsOnlyItsHeader) {
  // The next record must still be read from its own first byte.
  auto rig = ConnectedRig(PeerScript().Send(TlsRecord(23, "") + TlsRecord(23, "next")));
  // Starts at 1 so that the zero expected below has to be written by the call.
  PacketFragment out = {1, nullptr};
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  EXPECT_EQ(tls_.processed.back().second, TlsRecord(23, ""));
  EXPECT_EQ(out.Length, 0u);
  EXPECT_EQ(out.Data, nullptr);
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "next");
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, AFullRecordOfApplicationDataIsReturnedWhole) {
  // 16384 bytes is the most plaintext a TLS record may carry.
  std::string body = Bytes(16384, 'q');
  auto rig = ConnectedRig(PeerScript().Send(TlsRecord(23, body)));
  PacketFragment out = {};
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  EXPECT_EQ(out.Length, 16384u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), body);
  FreePoolBytes(out.Data);
}

// What the TLS protocol hands back is input like any other: a decrypted
// header whose length runs past the output it came with must not be read.
TEST_F(TlsRecordLayerTest, DecryptedOutputShorterThanItsHeaderClaimsIsRefused) {
  struct Case {
    const char *name;
    std::string output;
  };
  // The length in a decrypted header is in native order, low byte first, so 0a 00 means 10. The
  // strings are built with an explicit size because some contain zero bytes, at which a plain
  // literal would end.
  const Case cases[] = {
      {"length 10, 4 bytes follow", std::string("\x17\x03\x03\x0a\x00", 5) + "abcd"},
      {"length 65535, none follow", std::string("\x17\x03\x03\xff\xff", 5)},
      {"shorter than a header", std::string("\x17\x03", 2)},
      {"no output at all", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tls_.process = [&](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *out) {
      // The last case adds no fragment at all, which differs from adding an empty one.
      if (!c.output.empty()) out->push_back(c.output);
      return EFI_SUCCESS;
    };
    auto rig = ConnectedRig(PeerScript().Send(TlsRecord(23, "ciphertext")));
    PacketFragment out = {7, nullptr};
    EXPECT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(out.Length, 7u);
  }
}

TEST_F(TlsRecordLayerTest, OnlyTheFirstRecordOfADecryptionIsTaken) {
  tls_.process = [](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *out) {
    // Both records are complete, with a length of 3 each. The second is dropped and is not
    // appended to the first.
    out->push_back(std::string("\x17\x03\x03\x03\x00", 5) + "one");
    out->push_back(std::string("\x17\x03\x03\x03\x00", 5) + "two");
    return EFI_SUCCESS;
  };
  auto rig = ConnectedRig(PeerScript().Send(TlsRecord(23, "x")));
  PacketFragment out = {};
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "one");
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, ADecryptionThatEndsTheSessionSendsTheProtocolsReply) {
  tls_.process = [](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *) { return EFI_ABORTED; };
  // After EFI_ABORTED from decryption the layer asks for a response with no input, sends what it
  // gets and still returns EFI_ABORTED. Without this step the peer would not learn why the session
  // ended.
  tls_.build_answers.push_back({.output = "ALERT"});
  auto rig = ConnectedRig(PeerScript().Send(TlsRecord(23, "x")).Expect("ALERT"));
  PacketFragment out = {};
  EXPECT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_ABORTED);
  ASSERT_EQ(tls_.build_inputs.size(), 1u);
  EXPECT_EQ(tls_.build_inputs[0], "");
  rig->PollUntil([&] { return reports_->back().done; });
  EXPECT_EQ(Received(), "ALERT");
}

TEST_F(TlsRecordLayerTest, OtherDecryptionErrorsAreReturnedAsTheyAre) {
  tls_.process = [](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *) {
    return EFI_VOLUME_CORRUPTED;
  };
  auto rig = ConnectedRig(PeerScript().Send(TlsRecord(23, "x")));
  PacketFragment out = {};
  EXPECT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_VOLUME_CORRUPTED);
  // EFI_ABORTED is the status that leads to a reply; with another error the response builder is
  // not asked.
  EXPECT_TRUE(tls_.build_inputs.empty());
}

// Records that carry no application data go to the TLS protocol whole, its
// reply goes to the peer, and the caller gets an empty piece, or
// EFI_ABORTED when the session is over. None of their bytes may reach the
// caller as data.
TEST_F(TlsRecordLayerTest, RecordsWithoutApplicationDataAreAnsweredAndYieldNothing) {
  struct Case {
    const char *name;
    uint8_t type;
    UINT32 state_after;
    std::string reply;
    EFI_STATUS expected;
  };
  // The status follows from the session state after the reply is built, not from the content type:
  // EfiTlsSessionError gives EFI_ABORTED, while EfiTlsSessionClosing still counts as success.
  // "FATAL" is expected at the peer although the call fails, so a reply goes out before the abort
  // is returned.
  const Case cases[] = {
      {"warning alert", 21, EfiTlsSessionDataTransferring, "", EFI_SUCCESS},
      {"fatal alert", 21, EfiTlsSessionError, "", EFI_ABORTED},
      {"close_notify answered", 21, EfiTlsSessionClosing, "CLOSE-REPLY", EFI_SUCCESS},
      {"handshake after the handshake", 22, EfiTlsSessionDataTransferring, "HS-REPLY", EFI_SUCCESS},
      {"handshake that breaks the session", 22, EfiTlsSessionError, "FATAL", EFI_ABORTED},
      {"change_cipher_spec after the handshake", 20, EfiTlsSessionDataTransferring, "", EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tls_.build_inputs.clear();
    tls_.processed.clear();
    tls_.state = EfiTlsSessionDataTransferring;
    tls_.build_answers = {{.output = c.reply, .state_after = c.state_after}};
    std::string record = TlsRecord(c.type, "\x01\x02");
    PeerScript script = PeerScript().Send(record);
    if (!c.reply.empty()) script.Expect(c.reply);
    reports_->clear();
    auto rig = ConnectedRig(script);
    // Starts with a length and a pointer that are not empty, so the checks below prove that the
    // call clears both. The pointer is never to be followed or freed.
    PacketFragment out = {99, reinterpret_cast<UINT8 *>(&tls_)};
    EXPECT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), c.expected);
    ASSERT_EQ(tls_.build_inputs.size(), 1u);
    EXPECT_EQ(tls_.build_inputs[0], record);
    EXPECT_TRUE(tls_.processed.empty());
    EXPECT_EQ(rig->instance()->TlsState, c.state_after);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(out.Length, 0u);
      EXPECT_EQ(out.Data, nullptr);
    }
    rig->PollUntil([&] { return reports_->back().done; });
    EXPECT_EQ(Received(), c.reply);
  }
}

TEST_F(TlsRecordLayerTest, AResponseLargerThanTheFirstBufferIsBuiltOnceMoreInOneOfItsSize) {
  // 3000 bytes do not fit the first buffer of 2048, so the builder is called again with exactly
  // 3000. The fake uses up an answer when it delivers it, so the second entry is left for the
  // server's record.
  std::string hello = Bytes(3000, 'H');
  tls_.build_answers.push_back({.output = hello});
  tls_.build_answers.push_back({.state_after = EfiTlsSessionDataTransferring});
  auto rig = ConnectedRig(PeerScript().Expect(hello).Send(TlsRecord(22, "server hello")));
  EXPECT_EQ(TlsHandshake(rig->instance(), nullptr), EFI_SUCCESS);
  // At least two, because the server's record leads to a further build after the retry.
  ASSERT_GE(tls_.build_buffer_sizes.size(), 2u);
  EXPECT_EQ(tls_.build_buffer_sizes[0], 2048u);
  EXPECT_EQ(tls_.build_buffer_sizes[1], 3000u);
  EXPECT_EQ(Received(), hello);
}

TEST_F(TlsRecordLayerTest, ASecondBufferTooSmallAnswerIsFinal) {
  // The fake now asks for more room whatever it is given. Two calls mean one retry and then the
  // error, where a loop would never end.
  tls_.build_always_too_small = true;
  auto rig = ConnectedRig(PeerScript());
  EXPECT_EQ(TlsShutSession(rig->instance()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(tls_.build_calls, 2u);
}

TEST_F(TlsRecordLayerTest, TheSessionStateIsReadIntoALargerBufferWhenTheProtocolAsks) {
  // Makes the fake demand 4096 bytes for the session state, so reading it succeeds after a retry
  // with a larger buffer.
  tls_.state_size = 4096;
  tls_.build_answers.push_back({.output = "HELLO"});
  tls_.build_answers.push_back({.state_after = EfiTlsSessionDataTransferring});
  auto rig = ConnectedRig(PeerScript().Expect("HELLO").Send(TlsRecord(22, "sh")));
  EXPECT_EQ(TlsHandshake(rig->instance(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig->instance()->TlsState, UINT32(EfiTlsSessionDataTransferring));
}

TEST_F(TlsRecordLayerTest, AHandshakeRunsUntilTheSessionTransfersData) {
  // One answer is used per build call: the first without input, then one for each server record.
  // The middle answer has no output, so nothing is sent and the layer goes straight on to the next
  // record.
  tls_.build_answers = {
      {.output = "CLIENT-HELLO"},
      {.output = "", .state_after = EfiTlsSessionHandShaking},
      {.output = "CLIENT-FINISHED", .state_after = EfiTlsSessionDataTransferring},
  };
  std::string first = TlsRecord(22, "server hello");
  std::string second = TlsRecord(22, "server finished");
  auto rig = ConnectedRig(PeerScript().Expect("CLIENT-HELLO").Send(first).Send(second).Expect("CLIENT-FINISHED"));
  EXPECT_EQ(TlsHandshake(rig->instance(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig->instance()->TlsState, UINT32(EfiTlsSessionDataTransferring));
  ASSERT_EQ(tls_.session_data.size(), 1u);
  EXPECT_EQ(tls_.session_data[0].type, EfiTlsSessionState);
  // Before the first message the session is set to EfiTlsSessionNotStarted, whose value is 0,
  // stored in four bytes.
  EXPECT_EQ(tls_.session_data[0].data, std::string(4, '\0'));
  EXPECT_EQ(tls_.build_inputs, (std::vector<std::string>{"", first, second}));
  rig->PollUntil([&] { return reports_->back().done; });
  EXPECT_TRUE(reports_->back().done) << reports_->back().failure;
}

TEST_F(TlsRecordLayerTest, AHandshakeAlwaysReceivesAtLeastOneRecord) {
  // Even a protocol that claims the session is up at once hears the server.
  tls_.state = EfiTlsSessionDataTransferring;
  tls_.build_answers = {{.output = "HELLO", .state_after = EfiTlsSessionDataTransferring}};
  std::string record = TlsRecord(22, "server hello");
  auto rig = ConnectedRig(PeerScript().Expect("HELLO").Send(record));
  EXPECT_EQ(TlsHandshake(rig->instance(), nullptr), EFI_SUCCESS);
  // The state already allowed data transfer after the hello, so a loop that tested it first would
  // stop without reading the server's record.
  EXPECT_EQ(tls_.build_inputs.back(), record);
}

TEST_F(TlsRecordLayerTest, AHandshakeThatEndsInErrorIsAborted) {
  tls_.build_answers = {{.output = "HELLO"}, {.output = "ALERT", .state_after = EfiTlsSessionError}};
  auto rig = ConnectedRig(PeerScript().Expect("HELLO").Send(TlsRecord(22, "bad")).Expect("ALERT"));
  EXPECT_EQ(TlsHandshake(rig->instance(), nullptr), EFI_ABORTED);
  rig->PollUntil([&] { return reports_->back().done; });
  // The alert reaches the peer before the handshake returns EFI_ABORTED.
  EXPECT_EQ(Received(), "HELLOALERT");
}

TEST_F(TlsRecordLayerTest, AFailedSessionStateCallEndsTheHandshakeWithItsStatus) {
  tls_.set_session_status = [](EFI_TLS_SESSION_DATA_TYPE) { return EFI_ACCESS_DENIED; };
  auto rig = ConnectedRig(PeerScript());
  EXPECT_EQ(TlsHandshake(rig->instance(), nullptr), EFI_ACCESS_DENIED);
  // Setting the state is the first step, so when it fails no hello is built.
  EXPECT_EQ(tls_.build_calls, 0u);
}

TEST_F(TlsRecordLayerTest, AHandshakeTimerFoundFiredBetweenRecordsAbortsWithoutReceiving) {
  tls_.build_answers = {{.output = "HELLO"}};
  auto rig = ConnectedRig(PeerScript().Expect("HELLO").Send(TlsRecord(22, "never read")));
  EFI_EVENT timer = ArmedTimer(1);
  // The clock passes the timer's one second before the handshake starts. The hello is still built,
  // but the timer is checked before the receive, so the waiting record is not read. This path
  // gives EFI_ABORTED, while a timer that fires during a receive gives EFI_TIMEOUT.
  firmware().Advance(2 * host::kTicksPerSecond);
  EXPECT_EQ(TlsHandshake(rig->instance(), timer), EFI_ABORTED);
  EXPECT_EQ(tls_.build_inputs, std::vector<std::string>{""});
}

TEST_F(TlsRecordLayerTest, AHandshakeTimerFiringWhileARecordIsAwaitedTimesOut) {
  tls_.build_answers = {{.output = "HELLO"}};
  auto rig = ConnectedRig(PeerScript().Expect("HELLO"));  // then silence
  EFI_EVENT timer = ArmedTimer(60);
  // The start is taken after arming the timer, so the difference below shows that the full 60
  // seconds were waited on the virtual clock.
  uint64_t start = firmware().clock().Now();
  EXPECT_EQ(TlsHandshake(rig->instance(), timer), EFI_TIMEOUT);
  EXPECT_GE(firmware().clock().Now() - start, 60 * host::kTicksPerSecond);
}

// A receive that timed out has its token cancelled; the cancellation's
// completion must not pass for the completion of the next receive, which
// would then take an unfilled buffer as data.
TEST_F(TlsRecordLayerTest, AReceiveAfterATimeOutWaitsForItsOwnData) {
  std::string record = TlsRecord(23, "fresh");
  auto rig = ConnectedRig(PeerScript().Delay(5 * host::kTicksPerSecond).Send(record));
  PacketFragment out = {};
  EXPECT_EQ(TlsReceiveData(rig->instance(), &out, ArmedTimer(1)), EFI_TIMEOUT);
  // The flag has to be clear again after the cancellation. Left set, it would make the next
  // receive believe its data had arrived.
  EXPECT_FALSE(rig->instance()->TlsRxDone);

  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  // One decryption in total: the timed-out call passed nothing on, and the second waited out the
  // rest of the five seconds for its record.
  ASSERT_EQ(tls_.processed.size(), 1u);
  EXPECT_EQ(tls_.processed[0].second, record);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "fresh");
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, ARecordArrivingBeforeTheTimerFiresIsReceived) {
  auto rig = ConnectedRig(PeerScript().Delay(5 * host::kTicksPerSecond).Send(TlsRecord(23, "in time")));
  uint64_t start = firmware().clock().Now();
  PacketFragment out = {};
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, ArmedTimer(60)), EFI_SUCCESS);
  // The receive ends when the data arrives, after about 5 seconds, and does not sit out the timer.
  EXPECT_LT(firmware().clock().Now() - start, 60 * host::kTicksPerSecond);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "in time");
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, AReceiveWithoutATimerWaitsAsLongAsItTakes) {
  auto rig = ConnectedRig(PeerScript().Delay(3600 * host::kTicksPerSecond).Send(TlsRecord(23, "late")));
  PacketFragment out = {};
  // A null timer means no limit, here for an hour of virtual time.
  ASSERT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "late");
  FreePoolBytes(out.Data);
}

TEST_F(TlsRecordLayerTest, TheConnectionEndingMidRecordIsReportedWithTcpsStatus) {
  struct Case {
    const char *name;
    PeerScript script;
    EFI_STATUS expected;
  };
  std::string record = TlsRecord(23, Bytes(40, 'z'));
  // The record has 5 + 40 bytes. Cut at 20, it ends 15 bytes into the body; cut at 3, it ends
  // inside the header. The incomplete record is not handed to decryption in either case.
  const Case cases[] = {
      {"FIN inside the body", PeerScript().Send(record.substr(0, 20)).Finish(), EFI_CONNECTION_FIN},
      {"RST inside the header", PeerScript().Send(record.substr(0, 3)).Reset(), EFI_CONNECTION_RESET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = ConnectedRig(c.script);
    PacketFragment out = {};
    EXPECT_EQ(TlsReceiveData(rig->instance(), &out, nullptr), c.expected);
    EXPECT_TRUE(tls_.processed.empty());
  }
}

TEST_F(TlsRecordLayerTest, ShuttingTheSessionSendsCloseNotifyAndReadsNothing) {
  tls_.state = EfiTlsSessionDataTransferring;
  tls_.build_answers = {{.output = "CLOSE-NOTIFY"}};
  auto rig = ConnectedRig(PeerScript().Expect("CLOSE-NOTIFY").Send(TlsRecord(21, "peer's answer")));
  EXPECT_EQ(TlsShutSession(rig->instance()), EFI_SUCCESS);
  EXPECT_EQ(rig->instance()->TlsState, UINT32(EfiTlsSessionClosing));
  ASSERT_EQ(tls_.session_data.size(), 1u);
  UINT32 told = 0;
  // The state was recorded as raw bytes, so it is copied into a UINT32 before comparing.
  std::memcpy(&told, tls_.session_data[0].data.data(), 4);
  EXPECT_EQ(told, UINT32(EfiTlsSessionClosing));
  // The single empty input is the request for the closing message. The peer's answer would be a
  // second input if the close read it.
  EXPECT_EQ(tls_.build_inputs, std::vector<std::string>{""});
  rig->PollUntil([&] { return reports_->back().done; });
  EXPECT_EQ(Received(), "CLOSE-NOTIFY");
}

TEST_F(TlsRecordLayerTest, NullArgumentsAreRefused) {
  auto rig = ConnectedRig(PeerScript());
  // A real packet, so that the null argument is the sole reason for each refusal. A refused call
  // does not take it over, which is why the test releases it.
  PacketBuffer *packet = PacketBufferAllocateBlock(1);
  EXPECT_EQ(TlsTransmitPacket(nullptr, packet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TlsTransmitPacket(rig->instance(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TlsReceivePacket(nullptr, packet, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TlsReceivePacket(rig->instance(), nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TlsShutSession(nullptr), EFI_INVALID_PARAMETER);
  PacketBufferRelease(packet);
}

TEST_F(TlsRecordLayerTest, EncryptionJoinsTheProtocolsOutputFragmentsInOrder) {
  tls_.process = [](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *out) {
    *out = {"first-", "", "second-", "third"};
    return EFI_SUCCESS;
  };
  auto rig = ConnectedRig(PeerScript());
  std::string input = "plaintext";
  PacketFragment out = {};
  ASSERT_EQ(TlsCryptMessage(rig->instance(), reinterpret_cast<UINT8 *>(input.data()), UINT32(input.size()),
                            EfiTlsEncrypt, &out),
            EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data), out.Length), "first-second-third");
  // The plaintext buffer is the caller's and keeps its contents; the ciphertext comes back in a
  // new allocation.
  EXPECT_EQ(input, "plaintext");
  FreePoolBytes(out.Data);
}

// Each of the driver's allocations on the way fails in turn (the fixture
// then finds any leak); host allocations are left alone.
TEST_F(TlsRecordLayerTest, ExhaustedPoolDuringAReceiveLeavesNothingBehind) {
  std::string record = TlsRecord(23, Bytes(64, 'm'));
  for (uint64_t failing = 1;; ++failing) {
    SCOPED_TRACE(::testing::Message() << "driver allocation " << failing);
    auto rig = ConnectedRig(PeerScript().Send(record));
    uint64_t seen = 0;
    // Installed after the connection is up, so setup allocations are not counted. The counter
    // moves only for requests with a caller, because && skips the rest otherwise.
    pool().FailWhen([&](const host::AllocationRequest &request) {
      return request.Caller != nullptr && ++seen == failing;
    });
    PacketFragment out = {};
    EFI_STATUS status = TlsReceiveData(rig->instance(), &out, nullptr);
    pool().StopFailing();
    // Fewer allocations than the number chosen to fail means that none failed, so every position
    // has been tried. If a receive made four allocations, rounds 1 to 4 would fail and round 5
    // would succeed and end the loop.
    if (seen < failing) {
      ASSERT_EQ(status, EFI_SUCCESS);
      FreePoolBytes(out.Data);
      break;
    }
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  }
}

// The same for a handshake of two server records and a client reply, and
// for the close of a session.
TEST_F(TlsRecordLayerTest, ExhaustedPoolDuringAHandshakeOrCloseLeavesNothingBehind) {
  // The 3000-byte body gives the receive path a larger record than the short second one.
  const std::string first = TlsRecord(22, Bytes(3000, 's'));
  const std::string second = TlsRecord(22, "finished");
  for (bool closing : {false, true}) {
    for (uint64_t failing = 1;; ++failing) {
      SCOPED_TRACE(::testing::Message() << (closing ? "close" : "handshake") << ", driver allocation " << failing);
      // Refilled each round, because a round that failed early leaves answers unused and they
      // would shift the next one.
      tls_.build_answers = {{.output = "HELLO"},
                            {.state_after = EfiTlsSessionHandShaking},
                            {.output = "FINISHED", .state_after = EfiTlsSessionDataTransferring}};
      if (closing) tls_.build_answers = {{.output = "CLOSE-NOTIFY"}};
      // The script sends without expecting anything first, so both records come even when the
      // failed allocation keeps the hello from being sent. In the close rounds they stay unread.
      auto rig = ConnectedRig(PeerScript().Send(first).Send(second));
      uint64_t seen = 0;
      pool().FailWhen([&](const host::AllocationRequest &request) {
        return request.Caller != nullptr && ++seen == failing;
      });
      EFI_STATUS status = closing ? TlsShutSession(rig->instance()) : TlsHandshake(rig->instance(), nullptr);
      // Stops before the status checks and before the rig is destroyed, so cleanup runs with a
      // working pool.
      pool().StopFailing();
      if (seen < failing) {
        EXPECT_EQ(status, EFI_SUCCESS);
        break;
      }
      EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
    }
  }
}

}  // namespace
}  // namespace tessaro::testing
