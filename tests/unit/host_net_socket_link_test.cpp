// The sockets back end below the UEFI layer: the TCP options it applies to
// the kernel socket, and the read-ahead buffer under a TLS-like read pattern.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "host/net/socket_link.h"
#include "support/loopback_server.h"

namespace tessaro::host::net {
namespace {

using testing::LoopbackServer;

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  getsockopt(fd, level, name, &value, &length);
  return value;
}

// Pumps until the link is open (or failed), sleeping in poll(2) between.
void AwaitOpen(TcpLink& link) {
  for (int round = 0; round < 1000 && link.State() == LinkState::kConnecting; ++round) {
    pollfd wait{link.WaitDescriptor(), link.WaitEvents(), 0};
    poll(&wait, 1, 100);
    link.Pump();
  }
}

TEST(SocketLinkTest, AppliesTheOptionsSocketsHonour) {
  LoopbackServer server(false, [](int fd) { (void)LoopbackServer::ReadToEnd(fd); }, 2);
  struct Case {
    const char* name;
    LinkOptions options;
  };
  LinkOptions tuned;
  tuned.nagle = false;
  tuned.keep_alive = true;
  tuned.keep_alive_time_s = 30;
  tuned.keep_alive_interval_s = 5;
  tuned.keep_alive_probes = 3;
  tuned.receive_buffer_size = 32768;
  tuned.send_buffer_size = 32768;
  tuned.traffic_class = 8;
  tuned.hop_limit = 255;
  const Case cases[] = {{"defaults", LinkOptions{}}, {"tuned", tuned}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = MakeSocketLink();
    ASSERT_EQ(link->Connect(LinkAddress{}, LinkAddress::Loopback(false, server.Port()), c.options), EFI_SUCCESS);
    AwaitOpen(*link);
    ASSERT_EQ(link->State(), LinkState::kOpen);
    const int fd = link->WaitDescriptor();
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0, !c.options.nagle);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, c.options.keep_alive);
    if (c.options.keep_alive) {
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
      EXPECT_GE(IntOption(fd, SOL_SOCKET, SO_RCVBUF), 32768);
      EXPECT_EQ(IntOption(fd, IPPROTO_IP, IP_TOS), 8);
      EXPECT_EQ(IntOption(fd, IPPROTO_IP, IP_TTL), 255);
    }
    link->Release();
  }
}

// Buffer sizes are floors: a size below the kernel's leaves the kernel's
// buffer (and its growth with the transfer) alone, as a fixed 64 KiB receive
// buffer would cap the window; a larger one is applied.
TEST(SocketLinkTest, BufferSizesRaiseTheKernelsButNeverLowerThem) {
  LoopbackServer server(false, [](int fd) { (void)LoopbackServer::ReadToEnd(fd); }, 3);
  auto buffers = [&](uint32_t size) {
    LinkOptions options;
    options.receive_buffer_size = size;
    options.send_buffer_size = size;
    auto link = MakeSocketLink();
    EXPECT_EQ(link->Connect(LinkAddress{}, LinkAddress::Loopback(false, server.Port()), options), EFI_SUCCESS);
    AwaitOpen(*link);
    const int fd = link->WaitDescriptor();
    const std::pair<int, int> sizes{IntOption(fd, SOL_SOCKET, SO_RCVBUF), IntOption(fd, SOL_SOCKET, SO_SNDBUF)};
    link->Release();
    return sizes;
  };
  const auto kernel = buffers(0);
  EXPECT_EQ(buffers(1024), kernel) << "a smaller size leaves the kernel's buffers as they are";
  const auto raised = buffers(4u << 20);
  EXPECT_GT(raised.first, kernel.first);
  EXPECT_GT(raised.second, kernel.second);
}

TEST(SocketLinkTest, ReadAheadStaysBoundedAndKeepsTheByteOrder) {
  std::string sent(200 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * 7) % 26);
  LoopbackServer server(true, [&sent](int fd) { LoopbackServer::WriteAll(fd, sent); });
  auto link = MakeSocketLink();
  ASSERT_EQ(link->Connect(LinkAddress{.ipv6 = true}, LinkAddress::Loopback(true, server.Port()), LinkOptions{}),
            EFI_SUCCESS);
  AwaitOpen(*link);
  std::string got;
  size_t most_buffered = 0;
  // A record header, then a record body, as the TLS layer reads.
  const size_t pattern[] = {5, 16384};
  for (int round = 0; round < 100000 && !(link->PeerFinished() && link->Buffered() == 0); ++round) {
    if (link->Buffered() == 0) {
      pollfd wait{link->WaitDescriptor(), link->WaitEvents(), 0};
      poll(&wait, 1, 100);
    }
    link->Pump();
    most_buffered = std::max(most_buffered, link->Buffered());
    std::string piece(pattern[round % 2], '\0');
    piece.resize(link->Read(reinterpret_cast<uint8_t*>(piece.data()), piece.size()));
    got += piece;
  }
  EXPECT_LE(most_buffered, kSocketReadAhead);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes reordered or lost across buffer refills";
}

}  // namespace
}  // namespace tessaro::host::net
