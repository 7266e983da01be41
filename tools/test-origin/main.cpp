// test-origin: the HTTPS test origin as a program. See host/testing/origin_server.h
// for the URL scheme.
#include "host/testing/origin_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: test-origin [--address ADDR] [--port N] [--tls 1.2|1.3|any] [--ciphers LIST]\n"
    "                   [--cert-dir DIR] [--host NAME]... [--key-type rsa|ec]\n"
    "                   [--cert FILE --key FILE] [--write-size BYTES] [--require-client-cert]\n"
    "       test-origin --emit SIZE [--seed S]      generated content to standard output\n"
    "       test-origin --sha256 SIZE [--seed S]    its SHA-256 in hex\n"
    "\n"
    "Serves HTTPS/1.1 on a loopback address (default 127.0.0.1, port 0: any free port),\n"
    "prints \"listening on ADDR:PORT\" and serves until SIGTERM or SIGINT.\n"
    "Without --cert, makes a fresh CA and a server certificate for the --host names\n"
    "(default localhost, 127.0.0.1, ::1) and writes ca.pem, ca.key, server.pem and\n"
    "server.key into --cert-dir when given.\n"
    "Targets: /bytes/N[?seed=S&chunk=A,B&framing=length|chunked|close&trailer=1&ext=1\n"
    "         &close=1&truncate=K&reset=K], /chunked/N, /sha256/bytes/N, /echo,\n"
    "         /status/CODE, /redirect/CODE?to=L, /chain/N, /not-http, /stall. Sizes take\n"
    "         K, M, G suffixes (powers of 1024).\n";

// Being noreturn, it lets callers use a checked value straight after the check. Bad usage ends
// with status 2 and text on standard error, while --help prints to standard output and returns 0.
[[noreturn]] void Usage(const std::string &error) {
  if (!error.empty()) std::cerr << "test-origin: " << error << "\n";
  std::cerr << kUsage;
  std::exit(2);
}

// Reads in binary mode so the bytes arrive unchanged. A file that cannot be opened ends the
// program through Usage.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Usage("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::uint64_t Size(const std::string &text) {
  auto n = tessaro::origin::ParseSize(text);
  if (!n) Usage("bad size: " + text);
  return *n;
}

}  // namespace

// Parses all arguments first, then runs one of three modes: print a hash, emit content, or serve
// until a signal. The order of options therefore does not matter, so --seed may follow --emit.
// Runtime failures return 1.
int main(int argc, char **argv) {
  using namespace tessaro::origin;
  OriginOptions options;
  std::string cert_dir, cert_file, key_file;
  std::vector<std::string> hosts;
  std::optional<std::uint64_t> emit, sha;
  std::uint64_t seed = 0;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Consumes the next argument by advancing the loop's own index, so it must be called once per
    // option. The reference it returns stays valid because args is not changed after it is built.
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) Usage(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--address") {
      options.address = value();
    } else if (a == "--port") {
      const std::string &v = value();
      char *end = nullptr;
      unsigned long port = std::strtoul(v.c_str(), &end, 10);
      // strtoul stops at the first character that is not a digit, so "80x" leaves end at 'x' and
      // is refused. An empty text has to be tested separately, since end then already points at
      // the terminator. 0 is accepted and asks for any free port.
      if (v.empty() || *end != '\0' || port > 65535) Usage("bad port: " + v);
      options.port = static_cast<std::uint16_t>(port);
    } else if (a == "--tls") {
      const std::string &v = value();
      if (v == "1.2") options.tls_version = TlsVersion::kTls12;
      else if (v == "1.3") options.tls_version = TlsVersion::kTls13;
      else if (v == "any") options.tls_version = TlsVersion::kAny;
      else Usage("bad TLS version: " + v);
    } else if (a == "--ciphers") {
      options.ciphers = value();
    } else if (a == "--cert-dir") {
      cert_dir = value();
    } else if (a == "--host") {
      hosts.push_back(value());
    } else if (a == "--key-type") {
      const std::string &v = value();
      if (v == "rsa") options.key_kind = KeyKind::kRsa2048;
      else if (v == "ec") options.key_kind = KeyKind::kEcP256;
      else Usage("bad key type: " + v);
    } else if (a == "--cert") {
      cert_file = value();
    } else if (a == "--key") {
      key_file = value();
    } else if (a == "--require-client-cert") {
      options.require_client_certificate = true;
    } else if (a == "--write-size") {
      options.write_size = Size(value());
    } else if (a == "--emit") {
      emit = Size(value());
    } else if (a == "--sha256") {
      sha = Size(value());
    } else if (a == "--seed") {
      const std::string &v = value();
      char *end = nullptr;
      seed = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') Usage("bad seed: " + v);
    } else {
      Usage("unknown argument: " + a);
    }
  }

  // Tested before emit, so when both options are given the hash alone is printed.
  if (sha) {
    std::cout << ContentSha256(*sha, seed) << "\n";
    return 0;
  }
  if (emit) {
    // Content goes out in pieces of 1 MiB, so memory use does not grow with the size asked for.
    // 2621440 bytes take two full pieces and one of 524288.
    std::vector<std::uint8_t> piece(1 << 20);
    for (std::uint64_t done = 0; done < *emit;) {
      // The minimum is taken in 64 bits before narrowing, so a remainder too large for size_t is
      // not cut.
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), *emit - done));
      // Passing done as the offset makes each piece continue where the previous one ended.
      FillContent(seed, done, std::span(piece.data(), k));
      if (std::fwrite(piece.data(), 1, k, stdout) != k) return 1;
      done += k;
    }
    // fwrite may have left data in the buffer, so a failed write, such as to a full disk, may
    // first show up here.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Without --host the names already in options stay as they are.
  if (!hosts.empty()) options.host_names = hosts;
  // True when exactly one of the two was given.
  if (cert_file.empty() != key_file.empty()) Usage("--cert and --key go together");
  if (!cert_file.empty()) {
    options.certificate_chain_pem = ReadFile(cert_file);
    options.private_key_pem = ReadFile(key_file);
  }

  // Blocked before any thread exists, so every server thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocking SIGPIPE makes a write to a connection the client has closed fail with an error
  // instead of ending the process.
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Taken out of the set after the mask is applied: it stays blocked, but sigwait does not take it
  // for a request to stop.
  sigdelset(&signals, SIGPIPE);

  OriginServer server(options);
  try {
    server.Start();
    // Files are written for a generated certificate only; with --cert, --cert-dir has no effect.
    if (!cert_dir.empty() && cert_file.empty()) WritePki(server.pki(), cert_dir);
  } catch (const std::exception &e) {
    std::cerr << "test-origin: " << e.what() << "\n";
    return 1;
  }
  // Printed after the start and the certificate files have succeeded, so a script can wait for
  // this line and then use both. endl flushes it; otherwise it could sit in a pipe's buffer while
  // sigwait blocks.
  std::cout << "listening on " << server.Authority() << std::endl;
  if (!cert_dir.empty() && cert_file.empty())
    std::cerr << "test-origin: CA certificate in " << cert_dir << "/ca.pem\n";

  int received = 0;
  // Sleeps until SIGTERM or SIGINT is pending. Either one leads to the same orderly stop, so
  // received is not looked at.
  sigwait(&signals, &received);
  server.Stop();
  return 0;
}
