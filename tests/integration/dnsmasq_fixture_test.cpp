// The dnsmasq fixture leaves no dnsmasq running when the test process dies
// without running its destructors: a crash, a sanitizer's abort or ctest's
// kill at a time-out would otherwise leave a DNS server on the machine for
// good.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "support/dnsmasq.h"

namespace tessaro::testing {
namespace {

// Nobody holds UDP 127.0.0.1:port.
bool UdpPortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
  if (fd >= 0) close(fd);
  return free;
}

TEST(DnsmasqFixture, EndsWithATestProcessKilledOutright) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The test process: starts dnsmasq, says on which port, and waits to be
    // killed; no destructor of it ever runs.
    close(report[0]);
    Dnsmasq dns(std::vector<Dnsmasq::Record>{{"alive.test", "127.0.0.1"}});
    const uint16_t port = dns.Running() ? dns.Port() : 0;
    if (write(report[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
    for (;;) pause();
  }
  close(report[1]);
  uint16_t port = 0;
  const bool told = read(report[0], &port, sizeof(port)) == sizeof(port);
  close(report[0]);
  if (!told || port == 0) {
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    FAIL() << "the test process could not start dnsmasq";
  }
  ASSERT_TRUE(Dnsmasq::Answers(port));

  kill(test, SIGKILL);
  ASSERT_EQ(waitpid(test, nullptr, 0), test);
  // dnsmasq is killed as its parent dies; its port is free once it has
  // exited. The bound only keeps a fault from hanging the suite.
  bool gone = false;
  for (int wait = 0; wait < 3000 && !gone; ++wait) {
    gone = UdpPortFree(port);
    if (!gone) {
      const timespec pause_10ms{0, 10'000'000};
      nanosleep(&pause_10ms, nullptr);
    }
  }
  EXPECT_TRUE(gone) << "dnsmasq still holds 127.0.0.1:" << port << " after the test process was killed";
}

}  // namespace
}  // namespace tessaro::testing
