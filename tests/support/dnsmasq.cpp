#include "support/dnsmasq.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tessaro::testing {
namespace {

// Binds `port` of one transport on 127.0.0.1 or ::1; false when someone
// holds it already.
bool PortFree(int family, int type, uint16_t port, uint16_t* chosen) {
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    length = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    length = sizeof(*a);
  }
  const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (free && chosen != nullptr) {
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *chosen = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  if (fd >= 0) close(fd);
  return free;
}

// dnsmasq listens on UDP and TCP of one port on both loopback addresses:
// a port whose first side is free may be taken on another by a test
// running at the same time.
bool PickPort(uint16_t* chosen) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (PortFree(AF_INET, SOCK_DGRAM, 0, chosen) && PortFree(AF_INET, SOCK_STREAM, *chosen, nullptr) &&
        PortFree(AF_INET6, SOCK_DGRAM, *chosen, nullptr) && PortFree(AF_INET6, SOCK_STREAM, *chosen, nullptr))
      return true;
  }
  return false;
}

}  // namespace

bool Dnsmasq::Answers(uint16_t port) {
  static const uint8_t kQuery[] = {0x7e, 0x57, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,  // id, RD, one question
                                   5, 'r', 'e', 'a', 'd', 'y', 7, 'i', 'n', 'v', 'a', 'l', 'i', 'd', 0,
                                   0, 1, 0, 1};  // A, IN
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, kQuery, sizeof(kQuery), 0) == static_cast<ssize_t>(sizeof(kQuery))) {
    pollfd wait{fd, POLLIN, 0};
    uint8_t reply[512];
    answered = poll(&wait, 1, 10) == 1 && recv(fd, reply, sizeof(reply), 0) > 0;
  }
  close(fd);
  return answered;
}

namespace {

void Pause1ms() {
  timespec pause{0, 1'000'000};
  nanosleep(&pause, nullptr);
}

}  // namespace

Dnsmasq::Dnsmasq(std::vector<Record> records, std::string domain, unsigned ttl) {
  char path[] = "/tmp/tessaro-dnsmasq-hosts-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  close(fd);
  hosts_file_ = path;
  {
    std::ofstream hosts(hosts_file_);
    for (const Record& record : records) hosts << record.address << ' ' << record.name << '\n';
  }
  // Another process may take the port between the pick and dnsmasq's bind;
  // dnsmasq then exits at once, and another port is tried.
  for (int launch = 0; launch < 8 && pid_ <= 0; ++launch) {
    if (PickPort(&port_)) Launch(domain, ttl);
  }
}

void Dnsmasq::Launch(const std::string& domain, unsigned ttl) {
  const std::string args[] = {
      kBinary,
      "--keep-in-foreground",
      "--conf-file=/dev/null",
      "--no-resolv",
      "--no-hosts",
      "--bind-interfaces",
      "--listen-address=127.0.0.1",
      "--listen-address=::1",
      "--port=" + std::to_string(port_),
      "--addn-hosts=" + hosts_file_,
      "--local=/" + domain + "/",
      "--local-ttl=" + std::to_string(ttl),
      "--pid-file=",
      "--user=root",
      // Its default group would change the process's group ID, which ends
      // the parent-death signal set below.
      "--group=root",
      "--log-facility=/dev/null",
  };
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // dnsmasq ends with the test, also when the test dies without running
    // its destructors (a crash, a sanitizer's abort, ctest's kill at a
    // time-out); a test that died before this line never gets a dnsmasq.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A process group of its own: the kernel sends SIGHUP and SIGCONT to
    // every member of a process group that it finds orphaned while one
    // member is stopped, and in the test's group (shared with the test
    // runner and every other test) that would wake a frozen dnsmasq in the
    // middle of a test.
    setpgid(0, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kBinary, argv.data());
    _exit(127);
  }
  // dnsmasq creates all four listening sockets before it answers anything,
  // and exits when one cannot be bound: up once it answers, failed once it
  // has exited. A port taken on any side ends it before its first answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Answers(port_)) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return;
    }
    Pause1ms();
  }
}

Dnsmasq::~Dnsmasq() {
  Kill();
  if (!hosts_file_.empty()) std::remove(hosts_file_.c_str());
}

void Dnsmasq::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void Dnsmasq::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Dnsmasq::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

}  // namespace tessaro::testing
