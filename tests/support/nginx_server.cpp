/*
 * Runs an nginx process out of a private temporary directory and waits until it serves. The
 * constructor makes the directory; Start picks a port, writes the configuration for it, forks and
 * executes nginx, then polls for the PID file while watching for an early exit. An exit caused by
 * a taken port leads to another round with a new port, and other failures throw. port_ feeds both
 * Config and Url, while pid_ is positive only while there is a child to stop and reap.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaro::test {
namespace {

// A file that cannot be opened reads as an empty string. Start relies on this when it polls for a
// PID file that is not there yet and when it measures the error log before the first run.
std::string Slurp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const std::filesystem::path &path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("nginx fixture: cannot write " + path.string());
}

// A colon occurs in every IPv6 literal and in no dotted IPv4 address.
bool IsV6(const std::string &address) { return address.find(':') != std::string::npos; }

// A port that was free a moment ago. Another process may take it before
// nginx binds; Start then tries again.
std::uint16_t PickPort(const std::string &address) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (IsV6(address)) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&addr);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  // The port in addr is still zero, so bind lets the kernel pick a free one; getsockname below
  // reads it back.
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    // The error text is taken before close, which may overwrite errno.
    std::string error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("nginx fixture: no free port on " + address + ": " + error);
  }
  socklen_t got = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &got);
  ::close(fd);
  return ntohs(IsV6(address) ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                             : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
}

}  // namespace

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so afterwards
  // pattern holds the name of the directory it created.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessaro-nginx-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("nginx fixture: mkdtemp: " + std::string(std::strerror(errno)));
  directory_ = pattern;
  root_ = directory_ / "www";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(directory_ / "temp");
}

NginxServer::~NginxServer() {
  // nginx has to be gone before its directory is removed, or it could still write there. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void NginxServer::WriteFile(std::string_view relative_path, std::string_view content) const {
  // relative_path() strips a leading slash, so "/a/b.txt" lands in root_/a/b.txt. Joined as it
  // stands, an absolute path would replace root_ altogether.
  std::filesystem::path path = root_ / std::filesystem::path(relative_path).relative_path();
  std::filesystem::create_directories(path.parent_path());
  Spill(path, content);
}

std::string NginxServer::Url(std::string_view path) const {
  std::string host = IsV6(options_.address) ? "[" + options_.address + "]" : options_.address;
  return "https://" + host + ":" + std::to_string(port_) + std::string(path);
}

std::string NginxServer::ErrorLog() const { return Slurp(directory_ / "error.log"); }
std::string NginxServer::AccessLog() const { return Slurp(directory_ / "access.log"); }

// The text depends on port_, so Start calls this only after picking a port, and again for each new
// pick.
std::string NginxServer::Config() const {
  const std::string d = directory_.string();
  const std::string listen =
      (IsV6(options_.address) ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port_);
  std::string protocols;
  // Each name brings its own leading space, since the directive is written without one: with both
  // enabled the line reads "ssl_protocols TLSv1.2 TLSv1.3;".
  if (options_.tls12) protocols += " TLSv1.2";
  if (options_.tls13) protocols += " TLSv1.3";

  std::ostringstream c;
  // With no daemon and no master process, the forked child itself is the server. Its PID is
  // therefore the one in nginx.pid, which Start compares with pid_, and the one Stop signals.
  c << "daemon off;\n"
    << "master_process off;\n"
    << "worker_processes 1;\n"
    << "pid " << d << "/nginx.pid;\n"
    << "error_log " << d << "/error.log info;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  access_log " << (options_.access_log ? d + "/access.log" : std::string("off")) << ";\n"
    << "  client_body_temp_path " << d << "/temp/body;\n"
    << "  proxy_temp_path " << d << "/temp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
    << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/temp/scgi;\n"
    << "  types { text/html html; text/plain txt; }\n"
    << "  default_type application/octet-stream;\n"
    << "  sendfile on;\n"
    << "  keepalive_requests " << options_.keepalive_requests << ";\n"
    << "  keepalive_timeout 300s;\n"
    << options_.extra_http_config << "\n"
    << "  server {\n"
    << "    listen " << listen << " ssl;\n"
    << "    server_name _;\n"
    << "    ssl_certificate " << d << "/server.pem;\n"
    << "    ssl_certificate_key " << d << "/server.key;\n"
    << "    ssl_protocols" << protocols << ";\n";
  if (!options_.tls12_ciphers.empty()) c << "    ssl_ciphers " << options_.tls12_ciphers << ";\n";
  if (!options_.tls13_ciphersuites.empty())
    c << "    ssl_conf_command Ciphersuites " << options_.tls13_ciphersuites << ";\n";
  // The sub filter drops Content-Length (it may change the length), so nginx
  // frames the file's bytes with chunked coding; its pattern never occurs in
  // test content, so the bytes stay as they are.
  c << "    root " << root_.string() << ";\n"
    << "    location / { }\n"
    << "    location /chunked/ {\n"
    << "      alias " << root_.string() << "/;\n"
    << "      sub_filter_types *;\n"
    << "      sub_filter 'tessaro-nginx-fixture-pattern-that-never-occurs' '';\n"
    << "    }\n"
    << options_.extra_server_config << "\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

void NginxServer::Start() {
  // Stop sets pid_ back to -1, so a stopped server may be started again, on a newly picked port.
  if (pid_ > 0) throw std::logic_error("nginx fixture: started twice");
  if (::access(kBinary, X_OK) != 0) throw std::runtime_error(std::string("nginx fixture: no ") + kBinary);
  if (options_.certificate_chain_pem.empty() || options_.private_key_pem.empty())
    throw std::invalid_argument("nginx fixture: a certificate and key are required");
  Spill(directory_ / "server.pem", options_.certificate_chain_pem);
  Spill(directory_ / "server.key", options_.private_key_pem);
  ::chmod((directory_ / "server.key").c_str(), 0600);

  const std::string prefix = directory_.string() + "/";
  const std::string conf = (directory_ / "nginx.conf").string();
  const std::string error_log = (directory_ / "error.log").string();
  const std::string output = (directory_ / "output.log").string();
  const std::filesystem::path pid_file = directory_ / "nginx.pid";

  for (int attempt = 0; attempt < 8; ++attempt) {
    port_ = PickPort(options_.address);
    Spill(conf, Config());
    std::error_code ignored;
    // A PID file left by an earlier run must not be mistaken for this child's.
    std::filesystem::remove(pid_file, ignored);
    // The error log grows across attempts, so its length now marks where this attempt's messages
    // begin. If it holds 300 bytes, only what follows byte 300 is searched for the bind error.
    const std::size_t log_mark = ErrorLog().size();

    // The argument strings and the pointer array are built before the fork because allocating
    // memory in the child would not be async-signal-safe. args has to outlive argv, which points
    // into its strings.
    std::vector<std::string> args = {kBinary, "-p", prefix, "-c", conf, "-e", error_log};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("nginx fixture: fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before prctl took effect, and then no death signal would ever
      // come. A changed parent PID reveals that.
      if (::getppid() != parent) ::_exit(127);
      // A signal mask and ignored signals survive exec, so both are put back to defaults; a
      // blocked SIGTERM would otherwise keep Stop from ending nginx gently.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      int in = ::open("/dev/null", O_RDONLY);
      // Standard output and error share this file, opened for appending so that a later attempt
      // keeps earlier output. Once the descriptors are duplicated onto 0 to 2, everything from 3
      // up is closed, so nginx inherits none of the test's sockets or files.
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || out < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::close_range(3, ~0U, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pid_ = child;

    // nginx writes its PID file after it has bound and listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // WNOHANG makes this a poll: it returns 0 while the child runs, and its PID once it has
      // exited and been reaped.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      // A missing or empty file gives 0, which never equals a child's PID, so polling goes on
      // until the full number is there.
      if (std::atoi(Slurp(pid_file).c_str()) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited) {
      Stop();
      throw std::runtime_error("nginx fixture: nginx did not start listening\n" + ErrorLog());
    }
    // waitpid has already reaped this child, so its PID may be reused; clearing pid_ keeps Stop
    // from signalling a stranger.
    pid_ = -1;
    const std::string log = ErrorLog().substr(log_mark);
    // Only a port clash is worth another attempt, up to eight in all. A different port would not
    // cure a bad certificate or directive, so those are reported at once.
    if (log.find("Address already in use") == std::string::npos)
      throw std::runtime_error("nginx fixture: nginx exited with status " + std::to_string(status) + "\n" + log +
                               Slurp(output));
  }
  throw std::runtime_error("nginx fixture: no port could be bound\n" + ErrorLog());
}

void NginxServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // Zero means nginx is still running. Its PID or an error ends the loop, and the exit status is
  // not looked at.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace tessaro::test
