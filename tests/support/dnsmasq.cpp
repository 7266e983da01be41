#include "support/dnsmasq.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tessaro::testing {
namespace {

// Binds 127.0.0.1:port of one transport; false when someone holds it already.
bool PortFree(int type, uint16_t port, uint16_t* chosen) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (free && chosen != nullptr) {
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *chosen = ntohs(address.sin_port);
  }
  close(fd);
  return free;
}

bool UdpPortFree(uint16_t port, uint16_t* chosen) { return PortFree(SOCK_DGRAM, port, chosen); }

// dnsmasq listens on UDP and TCP of one port: a port whose UDP side is free
// may still be taken on TCP by another test running at the same time.
bool PickPort(uint16_t* chosen) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (UdpPortFree(0, chosen) && PortFree(SOCK_STREAM, *chosen, nullptr)) return true;
  }
  return false;
}

void Pause10ms() {
  timespec pause{0, 10'000'000};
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
      "--log-facility=/dev/null",
  };
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kBinary, argv.data());
    _exit(127);
  }
  // Ready when it holds the port; it never does if it failed to start.
  for (int attempt = 0; attempt < 500 && UdpPortFree(port_, nullptr); ++attempt) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    Pause10ms();
  }
  // It binds its UDP and TCP sockets one after the other: a TCP port taken
  // meanwhile ends it just after its UDP socket showed it ready.
  Pause10ms();
  int status;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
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
