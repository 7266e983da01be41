// TCP children over kernel sockets, on 127.0.0.1 and ::1 against a server
// thread: connect, send, receive, FIN, RST, refusal, closes and reconnects,
// and the read-ahead that serves small receives without system calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include <sys/socket.h>

#include "host/net/socket_link.h"
#include "support/firmware_fixture.h"
#include "support/loopback_server.h"
#include "support/tcp_api.h"

namespace tessaro::host {
namespace {

using testing::LoopbackServer;
using testing::RefusingPort;
using testing::TcpClient;

// Every test below runs once per address family. The family type supplies kIpv6 for the server and
// the State type for the client, so a test body names a family constant only where it compares
// states.
template <typename Family>
class TcpSocketTest : public FirmwareTest {
 protected:
  NetworkController& Controller() {
    // Built at first use, because firmware() belongs to the base fixture and has to be set up
    // before a controller can be made on it.
    if (!controller_) controller_ = std::make_unique<NetworkController>(firmware());
    return *controller_;
  }
  void TearDown() override {
    // The controller was built on the firmware, so it has to go before the base class takes the
    // firmware down.
    controller_.reset();
    FirmwareTest::TearDown();
  }
  std::unique_ptr<NetworkController> controller_;
};

using Families = ::testing::Types<testing::Tcp4Family, testing::Tcp6Family>;
TYPED_TEST_SUITE(TcpSocketTest, Families);

TYPED_TEST(TcpSocketTest, SendsFragmentsAndServesSmallReceivesFromReadAhead) {
  const std::string body(300, 'b');
  std::string request;
  LoopbackServer server(TypeParam::kIpv6, [&](int fd) {
    // The three fragments below have 5, 5 and 9 bytes, 19 in all, so the server answers once the
    // whole request is there.
    request = LoopbackServer::ReadExactly(fd, 19);
    LoopbackServer::WriteAll(fd, "HELLO" + body);  // one write: one read-ahead
    (void)LoopbackServer::ReadToEnd(fd);
  });
  {
    TcpClient<TypeParam> client(this->firmware(), this->Controller());
    ASSERT_EQ(client.Configure(server.Port()), EFI_SUCCESS);
    ASSERT_EQ(client.Connect(), EFI_SUCCESS);
    // The two families have separate enumerations, hence the cast of each constant to the client's
    // own State type.
    EXPECT_EQ(client.State(), TypeParam::kIpv6 ? static_cast<typename TypeParam::State>(Tcp6StateEstablished)
                                               : static_cast<typename TypeParam::State>(Tcp4StateEstablished));
    ASSERT_EQ(client.Send({"GET /", "index", " HTTP/1.1"}), EFI_SUCCESS);
    std::string header, rest;
    // Takes 5 of the 305 bytes written in one go and leaves the 300 of the body to the read-ahead.
    ASSERT_EQ(client.Receive(5, &header), EFI_SUCCESS);
    EXPECT_EQ(header, "HELLO");
    // The counter is sampled after the first receive, so an unchanged value proves that the second
    // made no system call.
    const uint64_t calls = net::SocketLinkReceiveCalls();
    bool immediate = false;
    ASSERT_EQ(client.Receive(300, &rest, &immediate), EFI_SUCCESS);
    EXPECT_EQ(rest, body);
    EXPECT_TRUE(immediate) << "bytes already read ahead complete the token inside Receive";
    EXPECT_EQ(net::SocketLinkReceiveCalls(), calls) << "no recv(2) for bytes already read";
    EXPECT_EQ(client.Close(false), EFI_SUCCESS);
  }
  // The graceful close above waited for the server's FIN, which follows the end of its handler, so
  // request has been filled in by now.
  EXPECT_EQ(request, "GET /index HTTP/1.1");
}

// Receives the size of TLS record headers and bodies, as the driver makes
// them: a body's receive waiting on an empty read-ahead buffer takes its
// bytes straight from the socket, the bytes behind it are read ahead, and a
// receive that finds part of its bytes read ahead gets the rest straight
// from the socket. Across all of these the bytes keep their order.
TYPED_TEST(TcpSocketTest, RecordSizedReceivesKeepTheByteOrderAcrossDirectAndReadAheadBytes) {
  constexpr size_t kTotal = 4u << 20;
  std::string sent(kTotal, '\0');
  // i * 7 alone repeats every 256 bytes, so a block lost or swapped at such a distance would go
  // unnoticed. i / 4099 shifts the pattern as it goes: byte 4099 is 22 where the plain product
  // would give 21.
  for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
  LoopbackServer server(TypeParam::kIpv6, [&](int fd) {
    // Pieces of odd sizes, so that reads end anywhere within a record.
    for (size_t at = 0; at < kTotal;) {
      // The sizes run from 10007 to 40017 bytes, apart from a shorter last piece. The first is
      // 10007, the second 20014, and the third, starting at 30021, is 10017.
      const size_t piece = std::min<size_t>(kTotal - at, 10007 + at % 30011);
      LoopbackServer::WriteAll(fd, sent.substr(at, piece));
      at += piece;
    }
    (void)LoopbackServer::ReadToEnd(fd);
  });
  TcpClient<TypeParam> client(this->firmware(), this->Controller());
  ASSERT_EQ(client.Configure(server.Port()), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  std::string received;
  for (size_t record = 0; received.size() < kTotal; ++record) {
    for (size_t want : {size_t{5}, size_t{16401}}) {
      // Cuts the last record to what is left. A header and body take 16406 bytes, so 255 whole
      // rounds leave 10774: a header of 5 and a body of 10769. With nothing left, the loop below
      // does not run.
      want = std::min(want, kTotal - received.size());
      // A receive may return fewer bytes than asked for, so the rest of the record is requested
      // again until it is complete.
      while (want > 0) {
        std::string bytes;
        ASSERT_EQ(client.Receive(want, &bytes), EFI_SUCCESS) << "at byte " << received.size();
        ASSERT_LE(bytes.size(), want);
        received += bytes;
        want -= bytes.size();
      }
    }
  }
  EXPECT_EQ(received.size(), kTotal);
  // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two strings of
  // 4 MiB.
  EXPECT_TRUE(received == sent) << "bytes out of order or lost";
  EXPECT_EQ(client.Close(false), EFI_SUCCESS);
}

TYPED_TEST(TcpSocketTest, PeerFinGivesConnectionFinAndCloseWait) {
  // The handler returns right after writing, which closes the connection, so the FIN follows
  // directly behind the three bytes.
  LoopbackServer server(TypeParam::kIpv6, [](int fd) { LoopbackServer::WriteAll(fd, "bye"); });
  TcpClient<TypeParam> client(this->firmware(), this->Controller());
  ASSERT_EQ(client.Configure(server.Port()), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  std::string bytes;
  ASSERT_EQ(client.Receive(64, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, "bye");
  EXPECT_EQ(client.Receive(64, &bytes), EFI_CONNECTION_FIN);
  // Both sides are cast to a plain number, so one constant serves both families; this relies on
  // their states being numbered alike.
  EXPECT_EQ(static_cast<uint32_t>(client.State()), static_cast<uint32_t>(Tcp4StateCloseWait));
  EXPECT_EQ(client.Close(true), EFI_SUCCESS);
}

TYPED_TEST(TcpSocketTest, PeerResetGivesConnectionReset) {
  LoopbackServer server(TypeParam::kIpv6, [](int fd) {
    (void)LoopbackServer::ReadExactly(fd, 1);
    // The handler has read the client's byte first, so the reset falls after the connect and the
    // send and is met by the receive.
    LoopbackServer::ResetOnClose(fd);
  });
  TcpClient<TypeParam> client(this->firmware(), this->Controller());
  ASSERT_EQ(client.Configure(server.Port()), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  ASSERT_EQ(client.Send({"x"}), EFI_SUCCESS);
  std::string bytes;
  EXPECT_EQ(client.Receive(64, &bytes), EFI_CONNECTION_RESET);
  EXPECT_EQ(static_cast<uint32_t>(client.State()), static_cast<uint32_t>(Tcp4StateClosed));
}

TYPED_TEST(TcpSocketTest, ConnectToAClosedPortIsRefused) {
  TcpClient<TypeParam> client(this->firmware(), this->Controller());
  // Kept alive until the end of the test, so the port goes on refusing while the client connects.
  const RefusingPort closed(TypeParam::kIpv6);
  ASSERT_EQ(client.Configure(closed.Port()), EFI_SUCCESS);
  EXPECT_EQ(client.Connect(), EFI_CONNECTION_REFUSED);
  EXPECT_EQ(static_cast<uint32_t>(client.State()), static_cast<uint32_t>(Tcp4StateClosed));
}

TYPED_TEST(TcpSocketTest, AbortiveCloseResetsThePeerAndTheChildReconnects) {
  // Written on the server's thread and read on the test's, hence atomic.
  std::atomic<int> first_errno{0};
  std::atomic<int> connection{0};
  LoopbackServer server(
      TypeParam::kIpv6,
      [&](int fd) {
        if (connection++ == 0) {
          char byte;
          // A reset makes recv fail and records the error. An orderly FIN would return 0 and leave
          // first_errno at 0, so the check at the end tells the two kinds of close apart.
          if (recv(fd, &byte, 1, 0) < 0) first_errno = errno;
        } else {
          LoopbackServer::WriteAll(fd, "again");
        }
      },
      2);
  TcpClient<TypeParam> client(this->firmware(), this->Controller());
  ASSERT_EQ(client.Configure(server.Port()), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  ASSERT_EQ(client.Close(true), EFI_SUCCESS);
  // Connects again without a new Configure: the settings survive the close.
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  std::string bytes;
  ASSERT_EQ(client.Receive(64, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, "again");
  EXPECT_EQ(client.Close(true), EFI_SUCCESS);
  EXPECT_EQ(first_errno.load(), ECONNRESET);
}

TYPED_TEST(TcpSocketTest, GracefulCloseEndsWithThePeersFin) {
  std::string seen;
  // Held by pointer so that the test can destroy the server before its own end.
  auto server = std::make_unique<LoopbackServer>(TypeParam::kIpv6, [&](int fd) { seen = LoopbackServer::ReadToEnd(fd); });
  TcpClient<TypeParam> client(this->firmware(), this->Controller());
  ASSERT_EQ(client.Configure(server->Port()), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  ASSERT_EQ(client.Send({"last words"}), EFI_SUCCESS);
  // Completes only when the server, having read to our FIN, closes too.
  EXPECT_EQ(client.Close(false), EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint32_t>(client.State()), static_cast<uint32_t>(Tcp4StateClosed));
  // The handler writes seen on the server's thread, so the server is destroyed before the string
  // is compared.
  server.reset();
  EXPECT_EQ(seen, "last words");
}

}  // namespace
}  // namespace tessaro::host
