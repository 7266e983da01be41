// ReadHeaderBlock: records appended to the caller's header buffer until the
// blank line, however the records cut the bytes, over a fake TLS protocol
// with a null cipher and a scripted peer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_tls.h"
#include "support/firmware_fixture.h"
#include "support/scripted_peer.h"
#include "support/transport_rig.h"
#include "tcp/tcp_connection.h"

namespace tessaro::testing {
namespace {

using host::net::LinkAddress;

const LinkAddress kServer = LinkAddress::V4(192, 0, 2, 30, 443);
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

// Each piece becomes one application-data record.
PeerScript Records(const std::vector<std::string> &pieces) {
  PeerScript script;
  for (const std::string &piece : pieces) script.Send(TlsRecord(23, piece));
  return script;
}

class ReadHeaderBlockTest : public host::VirtualClockFirmwareTest {
protected:
  void Connect(PeerScript script) {
    rig_.reset();
    rig_ = std::make_unique<TransportRig>(firmware());
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    rig_->fabric()->Listen(kServer, ServeScript(std::move(script), reports_));
    ASSERT_EQ(rig_->Connect(kServer, rig_->NewWrap()), EFI_SUCCESS);
    ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
    rig_->instance()->HeaderBufferSlot = &buffer_;
    rig_->instance()->HeaderEndSlot = &end_;
  }

  EFI_STATUS Read(EFI_EVENT timeout = nullptr) {
    return ReadHeaderBlock(rig_->instance(), &header_size_, &buffer_size_, timeout);
  }

  std::string Held(size_t count) const { return std::string(buffer_, count); }

  void Forget() {
    FreePoolBytes(buffer_);
    buffer_ = nullptr;
    end_ = nullptr;
    header_size_ = 0;
    buffer_size_ = 0;
  }

  void TearDown() override {
    Forget();
    if (timer_ != nullptr) BS->CloseEvent(timer_);
    rig_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  EFI_EVENT ArmedTimer(uint64_t seconds) {
    BS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer_);
    BS->SetTimer(timer_, TimerRelative, seconds * host::kTicksPerSecond);
    return timer_;
  }

  FakeTls tls_;
  std::shared_ptr<std::vector<PeerReport>> reports_ = std::make_shared<std::vector<PeerReport>>();
  std::unique_ptr<TransportRig> rig_;
  CHAR8 *buffer_ = nullptr;
  CHAR8 *end_ = nullptr;
  UINTN header_size_ = 0;
  UINTN buffer_size_ = 0;
  EFI_EVENT timer_ = nullptr;
};

TEST_F(ReadHeaderBlockTest, TheBlankLineIsFoundWhereverTheRecordsCutTheBytes) {
  std::string bytes = kHeader + "hello";
  size_t crlf = kHeader.size() - 2;  // the second "\r\n" of the blank line
  struct Case {
    const char *name;
    std::vector<std::string> pieces;
    size_t held;  // bytes received when the end was found
  };
  std::vector<Case> cases = {
      {"one record with the body", {bytes}, bytes.size()},
      {"header alone", {kHeader}, kHeader.size()},
      {"blank line split between its two CRLFs", {bytes.substr(0, crlf), bytes.substr(crlf)}, bytes.size()},
      {"mark split after its first byte", {bytes.substr(0, crlf - 1), bytes.substr(crlf - 1)}, bytes.size()},
      {"mark split before its last byte", {bytes.substr(0, crlf + 1), bytes.substr(crlf + 1)}, bytes.size()},
  };
  Case single{"one byte per record", {}, kHeader.size()};
  for (char c : kHeader) single.pieces.push_back(std::string(1, c));
  cases.push_back(single);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Connect(Records(c.pieces));
    ASSERT_EQ(Read(), EFI_SUCCESS);
    EXPECT_EQ(header_size_, kHeader.size());
    EXPECT_EQ(buffer_size_, c.held);
    EXPECT_EQ(end_, buffer_ + kHeader.size());
    EXPECT_EQ(Held(c.held), bytes.substr(0, c.held));
    EXPECT_EQ(buffer_[c.held], '\0');
    Forget();
  }
}

TEST_F(ReadHeaderBlockTest, RecordsWithoutDataOnTheWayChangeNothing) {
  tls_.state = EfiTlsSessionDataTransferring;
  PeerScript script;
  script.Send(TlsRecord(23, kHeader.substr(0, 10)));
  script.Send(TlsRecord(21, "\x01\x00"));  // a warning alert
  script.Send(TlsRecord(23, ""));          // an empty record
  script.Send(TlsRecord(23, kHeader.substr(10)));
  Connect(script);
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(header_size_, kHeader.size());
  EXPECT_EQ(buffer_size_, kHeader.size());
  EXPECT_EQ(Held(kHeader.size()), kHeader);
}

TEST_F(ReadHeaderBlockTest, BytesAlreadyHeldAreSearchedWithTheNewOnes) {
  Connect(Records({"\n\r\nbody"}));
  std::string held = "HTTP/1.1 204 No Content\r";
  buffer_ = static_cast<CHAR8 *>(AllocatePoolBytes(held.size() + 1));
  std::memcpy(buffer_, held.c_str(), held.size() + 1);
  header_size_ = held.size();
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(header_size_, held.size() + 3);
  EXPECT_EQ(buffer_size_, held.size() + 7);
  EXPECT_EQ(Held(buffer_size_), held + "\n\r\nbody");
}

TEST_F(ReadHeaderBlockTest, AnEndFoundByTheCallerOnlyGetsItsSizeComputed) {
  Connect(Records({"never read"}));
  std::string held = kHeader + "abc";
  buffer_ = static_cast<CHAR8 *>(AllocatePoolBytes(held.size() + 1));
  std::memcpy(buffer_, held.c_str(), held.size() + 1);
  end_ = buffer_ + kHeader.size() - 4;
  header_size_ = held.size();
  buffer_size_ = 777;
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_TRUE(tls_.processed.empty());
  EXPECT_EQ(header_size_, kHeader.size());
  EXPECT_EQ(end_, buffer_ + kHeader.size());
  EXPECT_EQ(buffer_size_, 777u);
}

// A byte no header line holds ends the read at once, in the record where it
// arrives (the next one is never awaited), wherever it falls; what arrived
// stays with the caller, who frees it.
TEST_F(ReadHeaderBlockTest, AControlByteBeforeTheBlankLineEndsTheReadAtOnce) {
  struct Row {
    const char *name;
    std::vector<std::string> records;
  };
  const std::string nul(1, '\0');
  const Row rows[] = {
      {"NulInAField", {std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27)}},
      {"NulAfterACrLf", {"HTTP/1.1 200 OK\r\n", nul}},
      {"NulTheLastByteOfARecord", {"HTTP/1.1 200 OK\r\nX: a" + nul}},
      {"EscapeInTheStatusLine", {"HTTP/1.1 200 \x1b[31mOK\r\n\r\n"}},
      {"DelInAField", {"HTTP/1.1 200 OK\r\nX: \x7f\r\n\r\n"}},
      {"BellAfterHalfTheMark", {"HTTP/1.1 200 OK\r\nX: 1\r\n\x07\r\n"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Forget();
    Connect(Records(row.records));  // and then nothing: a wait would run into the timer
    ASSERT_FALSE(HasFatalFailure());
    uint64_t start = firmware().clock().Now();
    EXPECT_EQ(Read(ArmedTimer(10)), EFI_PROTOCOL_ERROR);
    EXPECT_LT(firmware().clock().Now() - start, 10 * host::kTicksPerSecond);
    BS->CloseEvent(timer_);
    timer_ = nullptr;
    EXPECT_EQ(end_, nullptr);
    std::string all;
    for (const std::string &record : row.records) all += record;
    EXPECT_EQ(header_size_, all.size());
    EXPECT_EQ(Held(all.size()), all);
  }
}

// HTAB and bytes above 0x7F belong in field values; bytes behind the blank
// line are the body's, whatever they are.
TEST_F(ReadHeaderBlockTest, TabsHighBytesAndControlsBehindTheBlankLinePass) {
  const std::string header = "HTTP/1.1 200 OK\r\nX:\ta\xe9\xff\r\n\r\n";
  const std::string body("\0\x01\x7f", 3);
  Connect(Records({header + body}));
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(header_size_, header.size());
  EXPECT_EQ(buffer_size_, header.size() + body.size());
}

// The block may be 64 KiB long, mark included, and no longer; the limit
// stops the read as soon as the bytes held pass it without a mark.
TEST_F(ReadHeaderBlockTest, AHeaderBlockIsAtMost64KiB) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  auto block_of = [&](size_t size) {
    std::string field = "X: " + std::string(size - status.size() - 7, 'p') + "\r\n";
    return status + field + "\r\n";
  };
  const std::string largest = block_of(64 * 1024);
  ASSERT_EQ(largest.size(), 64u * 1024);
  Connect(Records({largest.substr(0, 30000), largest.substr(30000)}));
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(header_size_, largest.size());

  Forget();
  const std::string longer = block_of(64 * 1024 + 1);
  Connect(Records({longer.substr(0, 30000), longer.substr(30000)}));
  EXPECT_EQ(Read(), EFI_PROTOCOL_ERROR);

  // Lines that never end: the read stops with the record that passes the
  // limit, not at the time-out.
  Forget();
  std::vector<std::string> endless(10, std::string(16000, 'x'));
  Connect(Records(endless));
  uint64_t start = firmware().clock().Now();
  EXPECT_EQ(Read(ArmedTimer(10)), EFI_PROTOCOL_ERROR);
  EXPECT_LT(firmware().clock().Now() - start, 10 * host::kTicksPerSecond);
  EXPECT_EQ(header_size_, 5u * 16000);
}

TEST_F(ReadHeaderBlockTest, WithoutATimerTheReadWaitsForTheRecord) {
  Connect(PeerScript().Delay(600 * host::kTicksPerSecond).Send(TlsRecord(23, kHeader)));
  ASSERT_EQ(Read(), EFI_SUCCESS);
  EXPECT_EQ(header_size_, kHeader.size());
}

TEST_F(ReadHeaderBlockTest, AFailedReceiveLeavesTheBytesSoFarWithTheCaller) {
  std::string first = "HTTP/1.1 200 OK\r\n";
  Connect(Records({first}).Finish());
  EXPECT_EQ(Read(), EFI_CONNECTION_FIN);
  EXPECT_EQ(header_size_, first.size());
  EXPECT_EQ(Held(first.size()), first);
}

TEST_F(ReadHeaderBlockTest, AGrowthThePoolCannotHoldFailsWithTheBytesSoFarKept) {
  std::string first = "HTTP/1.1 200 OK\r\n";
  Connect(Records({first, std::string(5000, 'x')}));
  // The second record arrives and is decrypted; its append then fails.
  pool().FailWhen([&](const host::AllocationRequest &request) {
    return request.Caller != nullptr && request.Size == first.size() + 5000 + 1;
  });
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);
  pool().StopFailing();
  EXPECT_EQ(header_size_, first.size());
  EXPECT_EQ(Held(first.size() + 1), first + '\0');
}

}  // namespace
}  // namespace tessaro::testing
