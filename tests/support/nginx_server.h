// A real nginx on loopback, run by the test itself: its own prefix, config,
// logs and temporary paths in a fresh temporary directory, in the foreground
// without a master process, stopped by PID when the fixture goes away.
//
//   auto pki = tessaro::origin::MakePki({"localhost", "127.0.0.1"});
//   tessaro::test::NginxOptions options;
//   options.certificate_chain_pem = pki.server_certificate_pem;
//   options.private_key_pem = pki.server_private_key_pem;
//   tessaro::test::NginxServer nginx(options);
//   nginx.WriteFile("boot.img", content);   // before or after Start
//   nginx.Start();
//   // https://127.0.0.1:PORT/boot.img           Content-Length
//   // https://127.0.0.1:PORT/chunked/boot.img   the same bytes, Transfer-Encoding: chunked
//
// The nginx process gets SIGKILL if the thread that started it dies, so a
// crashed test leaves no server behind; start it from the test's main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaro::test {

struct NginxOptions {
  // "127.0.0.1" or "::1".
  std::string address = "127.0.0.1";
  bool tls12 = true;
  bool tls13 = true;
  // PEM of the server certificate (leaf first, then intermediates) and its key.
  std::string certificate_chain_pem;
  std::string private_key_pem;
  // TLS 1.2 ciphers in OpenSSL's names (ssl_ciphers); empty: nginx's default.
  std::string tls12_ciphers;
  // TLS 1.3 suites (ssl_conf_command Ciphersuites); empty: OpenSSL's default.
  std::string tls13_ciphersuites;
  // nginx's default of 100 would close a connection in the middle of a
  // long keep-alive run.
  int keepalive_requests = 1000000;
  // An access log in directory()/access.log; off for benchmarks.
  bool access_log = true;
  // Inserted verbatim into the http block and into the server block.
  std::string extra_http_config;
  std::string extra_server_config;
};

class NginxServer {
 public:
  static constexpr const char *kBinary = "/usr/sbin/nginx";

  explicit NginxServer(NginxOptions options);
  ~NginxServer();  // Stop, then removes the directory
  NginxServer(const NginxServer &) = delete;
  NginxServer &operator=(const NginxServer &) = delete;

  // Writes the configuration, picks a free port and runs nginx; a port taken
  // between the pick and nginx's bind means another pick. Returns once nginx
  // listens. Throws std::runtime_error with the error log when it cannot start.
  void Start();
  // SIGTERM, wait, SIGKILL after 10 seconds. Idempotent.
  void Stop();

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The document root: "/x" serves root()/x, "/chunked/x" serves it chunked.
  const std::filesystem::path &root() const { return root_; }
  const std::filesystem::path &directory() const { return directory_; }

  // Writes `content` to root()/relative_path, making the folders.
  void WriteFile(std::string_view relative_path, std::string_view content) const;
  // "https://127.0.0.1:PORT" + path, or "https://[::1]:PORT" + path.
  std::string Url(std::string_view path) const;
  std::string ErrorLog() const;
  std::string AccessLog() const;

 private:
  std::string Config() const;

  NginxOptions options_;
  std::filesystem::path directory_;
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tessaro::test
