// The UEFI behaviour of a TCP child, driven over the in-memory fabric with a
// virtual clock: byte boundaries, FIN, RST, refusals, time-outs, stalls,
// cancellation and the closing states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/net/fabric.h"
#include "host/net/tcp_session.h"
#include "support/scripted_peer.h"

namespace tessaro::host::net {
namespace {

using testing::PeerReport;
using testing::PeerScript;
using testing::ServeScript;

// A token whose event is its own address.
struct Token {
  // The status starts at a value that no test expects, so a token that was never completed cannot
  // pass for a success.
  EFI_STATUS status = EFI_NOT_READY;
  // A count and not a flag, so that a token completed twice shows up as 2.
  int signals = 0;
  // The token's address serves as the event, which is how Signal finds the counter and how
  // Cancel(&token) names the entry. A Token must therefore stay where it is while an operation is
  // pending.
  TcpCompletion Completion() { return TcpCompletion{this, &status, this}; }
};

// Virtual time that moves only when a Poll has to wait.
class FakeServices : public NetServices {
 public:
  uint64_t Now() override { return now; }
  void Signal(EFI_EVENT event) override { ++static_cast<Token*>(event)->signals; }
  // Nothing sleeps here. The clock jumps straight to the deadline of the wait, so a delay of seven
  // virtual seconds costs one call. A wait without a deadline leaves the clock alone, which is why
  // the polling loops in the tests are bounded.
  void Wait(const WaitRequest& request) override {
    ++waits;
    spin_until.push_back(request.spin_until);
    // A deadline that has already passed must not turn the clock back.
    if (request.deadline && *request.deadline > now) now = *request.deadline;
  }
  void* AllocatePool(size_t size) override { return std::malloc(size); }
  void FreePool(void* buffer) override { std::free(buffer); }
  uint64_t now = 1;
  int waits = 0;
  // One entry per Wait, empty where the session asked for no spinning; the spin tests clear the
  // list to look at a single phase.
  std::vector<std::optional<uint64_t>> spin_until;  // of each wait
};

// The address comes from a block reserved for documentation; the fabric is in memory, so it serves
// merely as the key that Listen and Configure have to agree on.
const LinkAddress kServer = LinkAddress::V4(192, 0, 2, 10, 443);

// One session on one fabric, both running on the clock in services_. A test normally calls Connect
// with a peer script, starts operations with local Tokens, and drives them by polling through
// Await; what the peer saw is then read from reports_.
class TcpSessionTest : public ::testing::Test {
 protected:
  // The lambda reads the clock at each call, so the fabric follows every jump that Wait makes. It
  // refers to services_, which is declared before fabric_ and session_ and so is built before them
  // and destroyed after them.
  TcpSessionTest() : fabric_([this] { return services_.now; }), session_(services_, fabric_.MakeLink()) {}

  void ConfigureFor(const LinkAddress& remote, uint64_t connection_timeout = 0, uint64_t fin_timeout = 0) {
    TcpSessionConfig config;
    config.remote = remote;
    config.connection_timeout = connection_timeout;
    config.fin_timeout = fin_timeout;
    ASSERT_EQ(session_.Configure(&config), EFI_SUCCESS);
  }

  static int Signals(const Token& token) { return token.signals; }

  // Polls until the token completes; a bounded number of rounds, since
  // every round either progresses or moves the clock to the next deadline.
  EFI_STATUS Await(Token& token) {
    // The loop stops at the first signal. The limit of 1000 rounds turns a token that never
    // completes into a test failure and not a hang.
    for (int round = 0; round < 1000 && Signals(token) == 0; ++round) (void)session_.Poll();
    // Expecting exactly one signal catches both a token that never completed (0) and one completed
    // twice inside a single Poll (2).
    EXPECT_EQ(Signals(token), 1) << "token completed " << Signals(token) << " times";
    return token.status;
  }

  // The listener has to be registered before the session connects, since an address where nobody
  // listens refuses. Each accepted connection gets a report, so the tests find the first
  // connection's at index 0.
  void Connect(PeerScript script) {
    fabric_.Listen(kServer, ServeScript(std::move(script), reports_));
    ConfigureFor(kServer);
    // The token is local to this helper, so it must have completed before the helper returns.
    Token connect;
    ASSERT_EQ(session_.Connect(connect.Completion()), EFI_SUCCESS);
    ASSERT_EQ(Await(connect), EFI_SUCCESS);
  }

  // Receives into fragments of the given sizes; returns the bytes.
  std::string ReceiveInto(std::vector<UINT32> sizes, EFI_STATUS* result, std::vector<UINT32>* lengths = nullptr) {
    std::vector<std::string> buffers;
    // These lengths go in as the room in each fragment and come back as the number of bytes stored
    // there, so they are a copy and sizes keeps the original room.
    std::vector<UINT32> fragment_lengths(sizes);
    std::vector<TcpReceiveFragment> fragments;
    // All buffers are created before any pointer is taken: adding to the vector later could move
    // the strings and leave the fragments pointing at old memory.
    for (UINT32 size : sizes) buffers.emplace_back(size, '\0');
    for (size_t i = 0; i < sizes.size(); ++i) {
      fragments.push_back({&fragment_lengths[i], reinterpret_cast<uint8_t*>(buffers[i].data()), sizes[i]});
    }
    UINT32 data_length = 0;
    Token token;
    const EFI_STATUS status = session_.Receive(token.Completion(), &data_length, fragments);
    // An error returned by the call means that nothing was queued, so there is no completion to
    // wait for and the status goes straight to the caller.
    if (EfiError(status)) {
      *result = status;
      return {};
    }
    *result = Await(token);
    if (EfiError(*result)) return {};
    std::string joined;
    // Only the filled front of each buffer counts. With room for 3, 2 and 10 bytes and "ijklmnop"
    // arriving, the lengths come back as 3, 2 and 3, giving "ijk", "lm" and "nop".
    for (size_t i = 0; i < sizes.size(); ++i) joined += buffers[i].substr(0, fragment_lengths[i]);
    // The total and the lengths of the fragments are reported separately and have to agree.
    EXPECT_EQ(joined.size(), data_length);
    if (lengths != nullptr) *lengths = fragment_lengths;
    return joined;
  }

  // The bytes stay alive with the fixture, as a caller's must until the
  // token completes.
  EFI_STATUS Send(std::vector<std::string> pieces, Token& token) {
    // Adding to the end of a deque does not move the elements already in it, so the spans of
    // earlier sends that are still pending remain valid.
    const auto& kept = sent_.emplace_back(std::move(pieces));
    std::vector<std::span<const uint8_t>> fragments;
    for (const auto& piece : kept) fragments.emplace_back(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    return session_.Transmit(token.Completion(), fragments);
  }

  // Declared ahead of session_ and so destroyed after it: the bytes outlive any transmit the
  // session still holds.
  std::deque<std::vector<std::string>> sent_;
  FakeServices services_;
  Fabric fabric_;
  TcpSession session_;
  std::shared_ptr<std::vector<PeerReport>> reports_ = std::make_shared<std::vector<PeerReport>>();
};

// Each case builds its own clock, fabric and session, so neither time nor connection state carries
// over from the case before.
TEST_F(TcpSessionTest, ConnectOutcomesOnTheFabric) {
  struct Case {
    const char* name;
    std::function<FabricAnswer()> answer;  // null: nobody listens
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"nobody listens", nullptr, EFI_CONNECTION_REFUSED},
      {"listener refuses late", [] { return FabricAnswer::Refuse(3 * kTicksPerSecond); }, EFI_CONNECTION_REFUSED},
      {"never answered", [] { return FabricAnswer::Ignore(); }, EFI_TIMEOUT},
      {"slow accept", [] { return FabricAnswer::Accept(std::make_unique<FabricPeer>(), 5 * kTicksPerSecond); }, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServices services;
    Fabric fabric([&services] { return services.now; });
    TcpSession session(services, fabric.MakeLink());
    // Without an answer no listener is registered at all, which is a different path from a
    // listener that refuses.
    if (c.answer) fabric.Listen(kServer, [&c](const LinkAddress&) { return c.answer(); });
    TcpSessionConfig config;
    config.remote = kServer;
    // Ten seconds is longer than the late refusal at three and the slow accept at five, so the
    // time-out decides the unanswered case alone.
    config.connection_timeout = 10 * kTicksPerSecond;
    ASSERT_EQ(session.Configure(&config), EFI_SUCCESS);
    Token connect;
    ASSERT_EQ(session.Connect(connect.Completion()), EFI_SUCCESS);
    // Connect returns before any Poll has run, and the attempt is already visible in the state.
    EXPECT_EQ(session.WireState(), TcpWireState::kSynSent);
    for (int round = 0; round < 100 && connect.signals == 0; ++round) (void)session.Poll();
    EXPECT_EQ(connect.signals, 1);
    EXPECT_EQ(connect.status, c.expected);
    // A refusal and a time-out both have to take the state back to closed, not leave it at
    // kSynSent.
    EXPECT_EQ(session.WireState(), c.expected == EFI_SUCCESS ? TcpWireState::kEstablished : TcpWireState::kClosed);
    if (c.expected == EFI_TIMEOUT) {
      EXPECT_GE(services.now, 10 * kTicksPerSecond);
    }
  }
}

TEST_F(TcpSessionTest, EachReceiveGetsAtMostOneSegmentAndTheFragmentRoom) {
  // Every Send in the script arrives as a segment of its own, of 3, 5 and 8 bytes.
  Connect(PeerScript().Send("abc").Send("defgh").Send("ijklmnop"));
  EXPECT_EQ(session_.WireState(), TcpWireState::kEstablished);
  EFI_STATUS status;
  EXPECT_EQ(ReceiveInto({10}, &status), "abc");
  EXPECT_EQ(status, EFI_SUCCESS);
  // Two of the five bytes fit. The other three stay buffered, and the next receive returns just
  // "fgh" although it has room for ten: it does not run on into the third segment.
  EXPECT_EQ(ReceiveInto({2}, &status), "de");
  EXPECT_EQ(ReceiveInto({10}, &status), "fgh");
  std::vector<UINT32> lengths;
  // One segment of 8 bytes is spread over the fragments in order, each filled before the next is
  // used, so the last holds 3 of its 10.
  EXPECT_EQ(ReceiveInto({3, 2, 10}, &status, &lengths), "ijklmnop");
  EXPECT_EQ(lengths, (std::vector<UINT32>{3, 2, 3}));
}

TEST_F(TcpSessionTest, FinAfterTheDataIsReadGivesConnectionFin) {
  Connect(PeerScript().Send("last").Finish());
  EFI_STATUS status;
  // Four bytes complete a receive with room for 64; it does not wait for the buffer to fill.
  EXPECT_EQ(ReceiveInto({64}, &status), "last");
  EXPECT_EQ(status, EFI_SUCCESS);
  // Data already buffered is delivered before the FIN is reported.
  EXPECT_EQ(session_.WireState(), TcpWireState::kCloseWait);
  // The returned string is ignored here, because it is empty on any error and the status is what
  // matters.
  ReceiveInto({64}, &status);
  EXPECT_EQ(status, EFI_CONNECTION_FIN);
}

TEST_F(TcpSessionTest, PendingReceiveCompletesWithFinWhenThePeerCloses) {
  // The delay keeps the FIN away until the clock moves, which needs a Poll, so the receive is
  // already queued when the FIN arrives.
  Connect(PeerScript().Delay(kTicksPerSecond).Finish());
  EFI_STATUS status;
  ReceiveInto({64}, &status);
  EXPECT_EQ(status, EFI_CONNECTION_FIN);
  EXPECT_EQ(session_.WireState(), TcpWireState::kCloseWait);
}

TEST_F(TcpSessionTest, ResetEndsPendingAndLaterIo) {
  Connect(PeerScript().Send("partial").Delay(kTicksPerSecond).Reset());
  EFI_STATUS status;
  EXPECT_EQ(ReceiveInto({64}, &status), "partial");
  ReceiveInto({64}, &status);
  EXPECT_EQ(status, EFI_CONNECTION_RESET);
  EXPECT_EQ(session_.WireState(), TcpWireState::kClosed);
  Token send;
  // After the reset the error comes back from the call itself and the token is left alone;
  // signalling it as well would report the same failure twice.
  EXPECT_EQ(Send({"x"}, send), EFI_CONNECTION_RESET);
  EXPECT_EQ(Signals(send), 0);
}

TEST_F(TcpSessionTest, TransmitSendsEveryFragmentInOrder) {
  Connect(PeerScript().Expect("GET / HTTP/1.1\r\n"));
  Token send;
  // The empty second piece checks that a fragment of no length neither ends the transmit nor
  // disturbs the order around it.
  ASSERT_EQ(Send({"GET ", "", "/ HTTP/1.1", "\r\n"}, send), EFI_SUCCESS);
  EXPECT_EQ(Await(send), EFI_SUCCESS);
  // The token can complete before the peer's script has matched the bytes, so a few more rounds
  // let it finish before the report is read.
  for (int round = 0; round < 10; ++round) (void)session_.Poll();
  EXPECT_TRUE((*reports_)[0].done) << (*reports_)[0].failure;
}

TEST_F(TcpSessionTest, StalledTransmitStaysPendingUntilCancelled) {
  // The peer takes three of the six bytes. The transmit is then partly done, and it must stay
  // pending until all of its bytes have gone.
  Connect(PeerScript().Window(3));
  Token send;
  ASSERT_EQ(Send({"abcdef"}, send), EFI_SUCCESS);
  for (int round = 0; round < 10; ++round) (void)session_.Poll();
  EXPECT_EQ(Signals(send), 0);
  EXPECT_EQ((*reports_)[0].received, "abc");
  EXPECT_EQ(session_.Cancel(&send), EFI_SUCCESS);
  EXPECT_EQ(Signals(send), 1);
  EXPECT_EQ(send.status, EFI_ABORTED);
  // The first Cancel took the token out of its queue, so a second one finds nothing and must not
  // signal again.
  EXPECT_EQ(session_.Cancel(&send), EFI_NOT_FOUND);
}

TEST_F(TcpSessionTest, CancelWithoutTokenAbortsEveryPendingToken) {
  // A window of zero holds back even the single byte, so the transmit is still pending next to the
  // two receives.
  Connect(PeerScript().Window(0));
  Token send, first, second;
  UINT32 length1 = 8, length2 = 8, data1 = 0, data2 = 0;
  uint8_t buffer1[8], buffer2[8];
  ASSERT_EQ(Send({"x"}, send), EFI_SUCCESS);
  ASSERT_EQ(session_.Receive(first.Completion(), &data1, {{&length1, buffer1, 8}}), EFI_SUCCESS);
  ASSERT_EQ(session_.Receive(second.Completion(), &data2, {{&length2, buffer2, 8}}), EFI_SUCCESS);
  EXPECT_EQ(session_.Cancel(nullptr), EFI_SUCCESS);
  for (Token* token : {&send, &first, &second}) {
    EXPECT_EQ(Signals(*token), 1);
    EXPECT_EQ(token->status, EFI_ABORTED);
  }
  // Cancelling ends the operations and leaves the connection itself open.
  EXPECT_EQ(session_.WireState(), TcpWireState::kEstablished);
}

TEST_F(TcpSessionTest, SameEventTwiceInAQueueIsRefused) {
  Connect(PeerScript());
  Token token;
  UINT32 length = 8, data = 0;
  uint8_t buffer[8];
  ASSERT_EQ(session_.Receive(token.Completion(), &data, {{&length, buffer, 8}}), EFI_SUCCESS);
  // The same Token yields the same event, and that is what is refused, even though the first
  // receive is perfectly valid.
  EXPECT_EQ(session_.Receive(token.Completion(), &data, {{&length, buffer, 8}}), EFI_ACCESS_DENIED);
  // session_ outlives this function's locals, so the receive that points at buffer and length is
  // withdrawn before they go.
  EXPECT_EQ(session_.Cancel(&token), EFI_SUCCESS);
}

TEST_F(TcpSessionTest, GracefulCloseWaitsForThePeersFin) {
  Connect(PeerScript().Window(0).AwaitClientFinish().Delay(kTicksPerSecond).Finish());
  Token send, close;
  ASSERT_EQ(Send({"queued"}, send), EFI_SUCCESS);
  ASSERT_EQ(session_.Close(close.Completion(), false), EFI_SUCCESS);
  // The FIN waits behind the queued bytes.
  EXPECT_EQ(session_.WireState(), TcpWireState::kFinWait1);
  // Opening the window releases the queued bytes and then the FIN. Once both are through, the
  // state is kFinWait2, and the peer's own FIN one second later completes the close.
  fabric_.Connections()[0]->SetWindow(FabricConnection::kUnlimited);
  EXPECT_EQ(Await(send), EFI_SUCCESS);
  EXPECT_EQ(session_.WireState(), TcpWireState::kFinWait2);
  EXPECT_EQ(Await(close), EFI_SUCCESS);
  EXPECT_EQ(session_.WireState(), TcpWireState::kClosed);
  EXPECT_TRUE((*reports_)[0].client_finished);
  EXPECT_FALSE((*reports_)[0].client_reset);
}

TEST_F(TcpSessionTest, GracefulCloseGivesUpAfterTheFinTimeout) {
  // An empty script accepts the connection and never finishes it, so nothing but the time-out can
  // end the close.
  fabric_.Listen(kServer, ServeScript(PeerScript(), reports_));
  ConfigureFor(kServer, 0, 2 * kTicksPerSecond);
  Token connect, close;
  ASSERT_EQ(session_.Connect(connect.Completion()), EFI_SUCCESS);
  ASSERT_EQ(Await(connect), EFI_SUCCESS);
  // Taken before Close, so the difference covers the whole wait for the peer's FIN.
  const uint64_t closed_at = services_.now;
  ASSERT_EQ(session_.Close(close.Completion(), false), EFI_SUCCESS);
  EXPECT_EQ(Await(close), EFI_SUCCESS);
  EXPECT_GE(services_.now - closed_at, 2 * kTicksPerSecond);
}

TEST_F(TcpSessionTest, CloseAfterThePeersFinSendsOursAndEnds) {
  Connect(PeerScript().Finish());
  EFI_STATUS status;
  ReceiveInto({8}, &status);
  ASSERT_EQ(status, EFI_CONNECTION_FIN);
  Token close;
  ASSERT_EQ(session_.Close(close.Completion(), false), EFI_SUCCESS);
  EXPECT_EQ(Await(close), EFI_SUCCESS);
  EXPECT_EQ(session_.WireState(), TcpWireState::kClosed);
  // The session is closed by now, so the fabric is run directly to let the peer see the FIN before
  // its report is read.
  for (int round = 0; round < 3; ++round) fabric_.RunDue();
  EXPECT_TRUE((*reports_)[0].client_finished);
}

TEST_F(TcpSessionTest, AbortiveCloseResetsAndAbortsPendingTokens) {
  Connect(PeerScript());
  Token receive, close;
  UINT32 length = 8, data = 0;
  uint8_t buffer[8];
  ASSERT_EQ(session_.Receive(receive.Completion(), &data, {{&length, buffer, 8}}), EFI_SUCCESS);
  ASSERT_EQ(session_.Close(close.Completion(), true), EFI_SUCCESS);
  EXPECT_EQ(Await(close), EFI_SUCCESS);
  // Closing with abort set completes the waiting receive too, once and with EFI_ABORTED, besides
  // the close token itself.
  EXPECT_EQ(Signals(receive), 1);
  EXPECT_EQ(receive.status, EFI_ABORTED);
  for (int round = 0; round < 3; ++round) fabric_.RunDue();
  EXPECT_TRUE((*reports_)[0].client_reset);
}

TEST_F(TcpSessionTest, ConfiguredChildReconnectsAfterClose) {
  Connect(PeerScript().Send("one"));
  // The first round closes a connection whose "one" was never read. Getting exactly "one" after
  // the reconnect shows that no old bytes leak into the new connection, and Configure is not
  // called again in between.
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "after abortive close" : "after graceful close");
    Token close, connect;
    ASSERT_EQ(session_.Close(close.Completion(), abort), EFI_SUCCESS);
    // A graceful close waits out the FIN time-out: the scripted peer never finishes.
    EXPECT_EQ(Await(close), EFI_SUCCESS);
    ASSERT_EQ(session_.Connect(connect.Completion()), EFI_SUCCESS);
    EXPECT_EQ(Await(connect), EFI_SUCCESS);
    EFI_STATUS status;
    EXPECT_EQ(ReceiveInto({8}, &status), "one");
  }
  // The connection made before the loop plus one for each of its two rounds.
  EXPECT_EQ(fabric_.Connections().size(), 3u);
}

TEST_F(TcpSessionTest, ResetThroughConfigureAbortsEverythingOnce) {
  Connect(PeerScript());
  Token receive;
  UINT32 length = 8, data = 0;
  uint8_t buffer[8];
  ASSERT_EQ(session_.Receive(receive.Completion(), &data, {{&length, buffer, 8}}), EFI_SUCCESS);
  TcpSessionConfig again;
  again.remote = kServer;
  // A child that is configured refuses a second configuration; it has to be reset with a null one
  // first, which also aborts what is pending.
  EXPECT_EQ(session_.Configure(&again), EFI_ACCESS_DENIED);
  EXPECT_EQ(session_.Configure(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Signals(receive), 1);
  EXPECT_EQ(receive.status, EFI_ABORTED);
  EXPECT_FALSE(session_.Configured());
  Token connect;
  EXPECT_EQ(session_.Connect(connect.Completion()), EFI_NOT_STARTED);
}

TEST_F(TcpSessionTest, CloseWhileConnectingAbortsTheConnect) {
  fabric_.Listen(kServer, [](const LinkAddress&) { return FabricAnswer::Ignore(); });
  ConfigureFor(kServer);
  Token connect, close;
  ASSERT_EQ(session_.Connect(connect.Completion()), EFI_SUCCESS);
  // No Poll runs between here and the checks below, so both tokens must complete inside Close.
  // With the handshake unfinished there is no FIN to wait for, even though the close is not
  // abortive.
  ASSERT_EQ(session_.Close(close.Completion(), false), EFI_SUCCESS);
  EXPECT_EQ(Signals(connect), 1);
  EXPECT_EQ(connect.status, EFI_ABORTED);
  EXPECT_EQ(Signals(close), 1);
  EXPECT_EQ(close.status, EFI_SUCCESS);
}

TEST_F(TcpSessionTest, IdlePollWaitsInTheFirmwareInsteadOfSpinning) {
  Connect(PeerScript().Delay(7 * kTicksPerSecond).Send("late"));
  const int waits_before = services_.waits;
  EFI_STATUS status;
  EXPECT_EQ(ReceiveInto({8}, &status), "late");
  // A single wait has to carry the clock over all seven seconds; a session that polled in small
  // steps would count more.
  EXPECT_EQ(services_.waits - waits_before, 1);
  EXPECT_GE(services_.now, 7 * kTicksPerSecond);
}

// The answer to bytes just sent is waited for without sleeping for a moment;
// bytes nothing was sent for (a body streaming in) are slept for at once.
TEST_F(TcpSessionTest, OnlyAWaitRightAfterASendSpinsAndOnlyForAMoment) {
  Connect(PeerScript().Expect("ping").Delay(kTicksPerSecond).Send("pong").Delay(kTicksPerSecond).Send("more"));
  Token send;
  ASSERT_EQ(Send({"ping"}, send), EFI_SUCCESS);
  ASSERT_EQ(Await(send), EFI_SUCCESS);
  const uint64_t sent_at = services_.now;
  // Drops the waits of the connect and the send, so that front() is the first wait made for the
  // answer.
  services_.spin_until.clear();
  EFI_STATUS status;
  EXPECT_EQ(ReceiveInto({4}, &status), "pong");
  ASSERT_FALSE(services_.spin_until.empty());
  // The window counts from the send and not from the start of the receive. Nothing has moved the
  // clock in between.
  EXPECT_EQ(services_.spin_until.front(), sent_at + kAnswerSpinTicks);
  EXPECT_LE(kAnswerSpinTicks, kTicksPerMillisecond);

  // The clock is past the window now; the spin the window allows is over
  // before the wait begins, so the firmware sleeps.
  ASSERT_GT(services_.now, sent_at + kAnswerSpinTicks);
  services_.spin_until.clear();
  EXPECT_EQ(ReceiveInto({4}, &status), "more");
  for (const auto& until : services_.spin_until) {
    // "more" arrives one second after "pong", so now minus one second is about when this wait
    // began. A spin limit at or before that point has expired and lets the firmware sleep; having
    // no limit is equally good.
    if (until) EXPECT_LE(*until, services_.now - kTicksPerSecond);
  }
}

TEST_F(TcpSessionTest, AWaitWithNoSendBeforeItNeverSpins) {
  Connect(PeerScript().Delay(7 * kTicksPerSecond).Send("late"));
  services_.spin_until.clear();
  EFI_STATUS status;
  EXPECT_EQ(ReceiveInto({8}, &status), "late");
  ASSERT_FALSE(services_.spin_until.empty());
  // Stricter than the test above: without a send the limit has to be missing, not merely expired.
  for (const auto& until : services_.spin_until) EXPECT_FALSE(until.has_value());
}

TEST_F(TcpSessionTest, BufferedBytesCompleteTheReceiveInsideTheCall) {
  Connect(PeerScript().Send("0123456789"));
  // These rounds bring the ten bytes into the session before any receive exists.
  for (int round = 0; round < 3; ++round) (void)session_.Poll();
  UINT32 length = 4, data = 0;
  uint8_t buffer[4];
  Token token;
  ASSERT_EQ(session_.Receive(token.Completion(), &data, {{&length, buffer, 4}}), EFI_SUCCESS);
  // No Poll runs after Receive, so the signal can only have come from inside the call.
  EXPECT_EQ(Signals(token), 1);
  EXPECT_EQ(data, 4u);
}

}  // namespace
}  // namespace tessaro::host::net
