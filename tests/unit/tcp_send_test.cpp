// SendRequestBytes: a request cut into TLS records, encrypted through the TLS
// protocol (a fake with a null cipher) and handed to TCP in one transmit,
// whose completion frees what it carried.

#include <gtest/gtest.h>

#include <algorithm>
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

const LinkAddress kServer = LinkAddress::V4(192, 0, 2, 20, 443);

// The plaintext record the driver hands to encryption: application data,
// the (never assigned, so zero) version bytes, the length in native order.
std::string PlaintextRecord(const std::string &data) {
  std::string record = {'\x17', '\0', '\0', char(data.size() & 0xFF), char(data.size() >> 8)};
  return record + data;
}

std::string Pattern(size_t count) {
  std::string text(count, '\0');
  for (size_t index = 0; index < count; ++index) text[index] = char('a' + index % 26);
  return text;
}

class SendRequestBytesTest : public host::VirtualClockFirmwareTest {
protected:
  void Connect(PeerScript script = PeerScript()) {
    rig_.reset();
    rig_ = std::make_unique<TransportRig>(firmware());
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    rig_->fabric()->Listen(kServer, ServeScript(std::move(script), reports_));
    wrap_ = rig_->NewWrap();
    ASSERT_EQ(rig_->Connect(kServer, wrap_), EFI_SUCCESS);
    ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  }

  EFI_STATUS Send(const std::string &request) {
    return SendRequestBytes(rig_->instance(), wrap_, reinterpret_cast<const UINT8 *>(request.data()), request.size());
  }

  // The pool size of the send fragment's buffer.
  size_t FragmentAllocationSize() {
    const void *buffer = wrap_->Tcp4SendData.FragmentTable[0].FragmentBuffer;
    for (const host::AllocationInfo &info : pool().LiveAllocations()) {
      if (info.Address == buffer) return info.Size;
    }
    return 0;
  }

  void TearDown() override {
    rig_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  FakeTls tls_;
  std::shared_ptr<std::vector<PeerReport>> reports_ = std::make_shared<std::vector<PeerReport>>();
  std::unique_ptr<TransportRig> rig_;
  HttpTokenWrap *wrap_ = nullptr;
};

TEST_F(SendRequestBytesTest, RequestsAreCutIntoRecordsOfAtMost16384Bytes) {
  struct Case {
    size_t length;
    std::vector<size_t> records;
    size_t output_buffer;
  };
  const Case cases[] = {
      {1, {1}, 18437},
      {16383, {16383}, 18437},
      {16384, {16384}, 36874},
      {16385, {16384, 1}, 36874},
      {40000, {16384, 16384, 7232}, 55311},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes");
    tls_.processed.clear();
    reports_->clear();
    std::string request = Pattern(c.length);
    std::string wire;
    std::vector<std::string> expected_inputs;
    for (size_t offset = 0, index = 0; index < c.records.size(); offset += c.records[index++]) {
      expected_inputs.push_back(PlaintextRecord(request.substr(offset, c.records[index])));
      wire += FakeTls::WireRecord(expected_inputs.back());
    }
    Connect(PeerScript().Expect(wire));

    ASSERT_EQ(Send(request), EFI_SUCCESS);
    std::vector<std::string> inputs;
    for (auto &[mode, input] : tls_.processed) {
      EXPECT_EQ(mode, EfiTlsEncrypt);
      inputs.push_back(input);
    }
    EXPECT_EQ(inputs, expected_inputs);
    EXPECT_EQ(wrap_->Tcp4SendData.DataLength, wire.size());
    EXPECT_EQ(wrap_->Tcp4SendData.FragmentTable[0].FragmentLength, wire.size());
    EXPECT_FALSE(wrap_->SendCompleted);
    EXPECT_EQ(FragmentAllocationSize(), c.output_buffer);

    // The completion frees the records' buffer (the fixture would find it)
    // and completes the caller's token.
    EFI_STATUS status = EFI_NOT_READY;
    ASSERT_TRUE(rig_->PollUntil([&] { return rig_->TokenDone(wrap_, &status); }));
    EXPECT_EQ(status, EFI_SUCCESS);
    rig_->PollUntil([&] { return reports_->back().done; });
    EXPECT_TRUE(reports_->back().done) << reports_->back().failure;
    rig_.reset();
  }
}

// The output buffer is sized from the request and TCP takes a 32-bit length:
// a request whose worst-case ciphertext would not fit is refused before
// anything is allocated or read, instead of going out truncated.
TEST_F(SendRequestBytesTest, RequestsTooLargeForOneTransmitAreRefusedUntouched) {
  Connect();
  struct Case {
    const char *name;
    UINTN length;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      // 232953 units of 18437 bytes are the most that fit 32 bits.
      {"first length past 32 bits", UINTN(232953) * 16384, EFI_BAD_BUFFER_SIZE},
      {"size computation would wrap", ~UINTN(0), EFI_BAD_BUFFER_SIZE},
      {"4 GiB", UINTN(1) << 32, EFI_BAD_BUFFER_SIZE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t attempts = pool().Attempts();
    EXPECT_EQ(SendRequestBytes(rig_->instance(), wrap_, nullptr, c.length), c.expected);
    EXPECT_EQ(pool().Attempts(), attempts);
    EXPECT_TRUE(tls_.processed.empty());
  }
}

TEST_F(SendRequestBytesTest, TheLargestRequestThatFitsIsNotRefusedForItsSize) {
  Connect();
  // The host pool refuses an allocation of nearly 4 GiB; the request gets
  // that far, which a size refusal would not.
  EXPECT_EQ(SendRequestBytes(rig_->instance(), wrap_, nullptr, UINTN(232953) * 16384 - 1), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(tls_.processed.empty());
}

// What the TLS protocol returns is input: output larger than the room left
// in the buffer sized for the worst case fails the send cleanly.
TEST_F(SendRequestBytesTest, EncryptedOutputLargerThanTheRoomLeftIsRefused) {
  struct Case {
    const char *name;
    size_t request;
    std::vector<size_t> outputs;  // size of each record's ciphertext
  };
  const Case cases[] = {
      {"one record overflowing", 10, {18438}},
      {"second record overflowing what the first left", 16385, {36000, 875}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t call = 0;
    tls_.process = [&](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *out) {
      out->push_back(std::string(c.outputs.at(call++), 'C'));
      return EFI_SUCCESS;
    };
    reports_->clear();
    Connect();
    EXPECT_EQ(Send(Pattern(c.request)), EFI_DEVICE_ERROR);
    EXPECT_EQ(call, c.outputs.size());
    rig_->PollUntil([] { return false; }, 100);
    EXPECT_EQ(reports_->back().received, "");
    EXPECT_FALSE(rig_->TokenDone(wrap_));
    rig_.reset();
  }
  tls_.process = nullptr;
}

TEST_F(SendRequestBytesTest, AnOutputExactlyFillingTheBufferIsSent) {
  tls_.process = [](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *out) {
    out->push_back(std::string(18437, 'C'));
    return EFI_SUCCESS;
  };
  Connect(PeerScript().ExpectCount(18437));
  ASSERT_EQ(Send("x"), EFI_SUCCESS);
  EXPECT_EQ(wrap_->Tcp4SendData.DataLength, 18437u);
  ASSERT_TRUE(rig_->PollUntil([&] { return rig_->TokenDone(wrap_); }));
}

// The scratch record holds a request's plaintext only while it is being
// encrypted: when the next record is built there, nothing of the one before
// is left behind it (the scratch is the one live allocation of its size).
TEST_F(SendRequestBytesTest, TheScratchRecordHoldsNoEarlierPlaintext) {
  size_t records = 0;
  tls_.process = [&](EFI_TLS_CRYPT_MODE mode, const std::string &input, std::vector<std::string> *output) {
    ++records;
    for (const host::AllocationInfo &info : pool().LiveAllocations()) {
      if (info.Size != TlsRecordScratchSize) continue;
      const auto *scratch = static_cast<const char *>(info.Address);
      EXPECT_EQ(std::string(scratch, input.size()), input) << "record " << records;
      EXPECT_EQ(std::count(scratch + input.size(), scratch + TlsRecordScratchSize, '\0'),
                std::ptrdiff_t(TlsRecordScratchSize - input.size()))
          << "record " << records << " finds plaintext of the one before";
    }
    EXPECT_EQ(mode, EfiTlsEncrypt);
    output->push_back(FakeTls::WireRecord(input));
    return EFI_SUCCESS;
  };
  std::string request = Pattern(16384 + 100);
  Connect(PeerScript().Expect(FakeTls::WireRecord(PlaintextRecord(request.substr(0, 16384))) +
                              FakeTls::WireRecord(PlaintextRecord(request.substr(16384)))));
  ASSERT_EQ(Send(request), EFI_SUCCESS);
  EXPECT_EQ(records, 2u);
  ASSERT_TRUE(rig_->PollUntil([&] { return rig_->TokenDone(wrap_); }));
}

TEST_F(SendRequestBytesTest, AnEncryptionFailureSendsNothing) {
  tls_.process = [](EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *) {
    return EFI_ABORTED;
  };
  Connect();
  EXPECT_EQ(Send(Pattern(20000)), EFI_ABORTED);
  EXPECT_EQ(tls_.processed.size(), 1u);
  EXPECT_EQ(wrap_->Tcp4SendData.FragmentTable[0].FragmentBuffer, nullptr);
}

TEST_F(SendRequestBytesTest, ATransmitTcpRefusesLeavesNothingAllocated) {
  rig_ = std::make_unique<TransportRig>(firmware());
  ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  wrap_ = rig_->NewWrap();
  // Configured but never connected: TCP refuses the transmit.
  ASSERT_EQ(rig_->ApplySettings(kServer, wrap_), EFI_SUCCESS);
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  EFI_STATUS status = Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(tls_.processed.size(), 1u);
  // The buffer is gone, and the wrap no longer points at it.
  EXPECT_EQ(wrap_->Tcp4SendData.FragmentTable[0].FragmentBuffer, nullptr);
}

TEST_F(SendRequestBytesTest, ExhaustedPoolLeavesNothingBehind) {
  for (uint64_t failing = 1; failing <= 2; ++failing) {
    SCOPED_TRACE(::testing::Message() << "allocation " << failing);
    Connect();
    pool().FailNth(failing);
    EXPECT_EQ(Send(Pattern(100)), EFI_OUT_OF_RESOURCES);
    pool().StopFailing();
    rig_.reset();
  }
}

}  // namespace
}  // namespace tessaro::testing
