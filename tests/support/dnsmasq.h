// A real DNS server for tests: dnsmasq (Debian's dnsmasq-base,
// /usr/sbin/dnsmasq) started by the test on a loopback port, serving the
// records it is given and NXDOMAIN for every other name under its domain.
// Stopped by PID: killed, or frozen (SIGSTOP) to play a server that never
// answers. It ends with the process that started it, however that ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::testing {

class Dnsmasq {
 public:
  struct Record {
    std::string name;
    std::string address;  // IPv4 or IPv6 text
  };

  // Serves `records` (several per name allowed) on 127.0.0.1 and ::1 at a
  // free port; names under `domain` that are not listed get NXDOMAIN.
  // Answers carry a TTL of `ttl` seconds.
  explicit Dnsmasq(std::vector<Record> records, std::string domain = "test", unsigned ttl = 300);
  ~Dnsmasq();
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  bool Running() const { return pid_ > 0; }
  uint16_t Port() const { return port_; }
  // Ends the process (SIGKILL, then waits for it).
  void Kill();
  // Freezes it: queries reach its socket and are never answered.
  void Freeze();
  void Thaw();

  static constexpr const char* kBinary = "/usr/sbin/dnsmasq";

  // True when a DNS server on 127.0.0.1:port answers a query (for a name
  // outside every test's domain) within 10 ms.
  static bool Answers(uint16_t port);

 private:
  // Starts dnsmasq on port_; leaves pid_ at -1 when it did not come up.
  void Launch(const std::string& domain, unsigned ttl);

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string hosts_file_;
};

}  // namespace tessaro::testing
