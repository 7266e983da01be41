// The test origin and the nginx fixture, checked with curl and a small
// OpenSSL client: other tests trust their bytes, framing and TLS versions.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/testing/cert_maker.h"
#include "host/testing/origin_server.h"
#include "support/nginx_server.h"

namespace {

using tessaro::origin::ContentSha256;
using tessaro::origin::MakeContent;
using tessaro::origin::OriginOptions;
using tessaro::origin::OriginServer;
using tessaro::origin::TlsVersion;

// A path that cannot be opened gives an empty string and no error, so a missing output file shows
// up as a failed comparison in the test that reads it.
std::string Slurp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Sha256Hex(const std::string &data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating NUL that snprintf writes.
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and plain char may be signed, hence
  // the detour through unsigned char.
  for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A scratch directory removed when the test ends, pass or fail.
class Scratch {
 public:
  Scratch() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tessaro-origin-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and path_ can be set
    // only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    // The overload taking an error_code reports a failed removal instead of throwing, which would
    // end the process from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Outcome {
  // Stays -1 if the fork fails or the program is killed by a signal; 127 means that execv itself
  // failed.
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program to its end, with its output in files of `scratch`.
Outcome RunProgram(const Scratch &scratch, std::vector<std::string> args) {
  // The names are the same for each run in a scratch directory, so a second run overwrites the
  // first one's files. That is why the output is copied into strings before returning.
  const std::string out_path = (scratch / "run.out").string(), err_path = (scratch / "run.err").string();
  // The pointers lead into the strings of `args`, which is taken by value so that they are
  // writable and live until execv. The null entry marks the end of the list.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  // The child leaves through execv or _exit. Returning or calling exit would run the test
  // process's own clean-up and flush its inherited output buffers a second time.
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = Slurp(out_path);
  run.err = Slurp(err_path);
  return run;
}

// curl as a user runs it, but with no configuration file and no proxy.
Outcome Curl(const Scratch &scratch, const std::string &ca_file, std::vector<std::string> args) {
  // execv searches no PATH, hence the absolute path. curl honours -q only as its first argument.
  // -sS drops the progress meter but keeps error messages, which the tests print on failure.
  std::vector<std::string> all = {"/usr/bin/curl", "-q", "-sS", "--noproxy", "*", "--cacert", ca_file};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(scratch, all);
}

// StartOrigin comes before Fetch, which needs the CA file it writes. Members are destroyed in
// reverse order, so the server goes before the scratch directory is removed.
class OriginTest : public ::testing::Test {
 protected:
  void StartOrigin(OriginOptions options = {}) {
    server_ = std::make_unique<OriginServer>(std::move(options));
    server_->Start();
    ca_file_ = (scratch_ / "ca.pem").string();
    // The temporary stream is closed at the end of this statement, so the PEM is completely on
    // disk before curl is started.
    std::ofstream(ca_file_) << server_->pki().ca_certificate_pem;
  }

  Outcome Fetch(std::vector<std::string> args) { return Curl(scratch_, ca_file_, std::move(args)); }

  Scratch scratch_;
  std::unique_ptr<OriginServer> server_;
  std::string ca_file_;
};

TEST_F(OriginTest, ContentLengthBodyIsTheGeneratorsBytes) {
  StartOrigin();
  const std::string body_file = (scratch_ / "body").string(), head_file = (scratch_ / "head").string();
  Outcome run = Fetch({"-o", body_file, "-D", head_file, server_->Url("/bytes/1000003?seed=5")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string body = Slurp(body_file);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of a megabyte each.
  EXPECT_TRUE(body == MakeContent(1000003, 5));
  // Another seed has to give other bytes; if the generator ignored its seed, the comparison above
  // would prove little.
  EXPECT_NE(body, MakeContent(1000003, 6));
  const std::string head = Lower(Slurp(head_file));
  EXPECT_NE(head.find("content-length: 1000003\r\n"), std::string::npos) << head;
  // Together with the ContentSha256 check below, this ties three digests to each other: the one
  // the server announces, the one computed here from the received bytes, and the one the generator
  // reports.
  EXPECT_NE(head.find("x-content-sha256: " + Sha256Hex(body) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(ContentSha256(1000003, 5), Sha256Hex(body));
}

TEST_F(OriginTest, ChunkedBodyIsTheGeneratorsBytes) {
  StartOrigin();
  const std::string body_file = (scratch_ / "body").string(), head_file = (scratch_ / "head").string();
  Outcome run = Fetch({"-o", body_file, "-D", head_file, server_->Url("/chunked/300001?seed=2&chunk=1000,1,65536")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // curl has already removed the chunk framing here, so this checks the content alone; the framing
  // is checked with --raw further down.
  EXPECT_TRUE(Slurp(body_file) == MakeContent(300001, 2));
  const std::string head = Lower(Slurp(head_file));
  EXPECT_NE(head.find("transfer-encoding: chunked\r\n"), std::string::npos) << head;
  // A message with a transfer coding must not carry a Content-Length as well.
  EXPECT_EQ(head.find("content-length"), std::string::npos) << head;

  // The framing itself, as curl's --raw leaves it.
  run = Fetch({"--raw", server_->Url("/bytes/10?seed=1&chunk=4&ext=1&trailer=1")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string c = MakeContent(10, 1);
  // Ten bytes in chunks of 4 give sizes 4, 4 and 2, then the closing chunk of size 0. ext=1
  // numbers the chunks from 0 and counts the closing one too, hence n=3 there. The trailer line
  // stands between that chunk and the final empty line.
  EXPECT_EQ(run.out, "4;n=0\r\n" + c.substr(0, 4) + "\r\n4;n=1\r\n" + c.substr(4, 4) + "\r\n2;n=2\r\n" +
                         c.substr(8) + "\r\n0;n=3\r\nX-Trailer-SHA256: " + ContentSha256(10, 1) + "\r\n\r\n");
}

TEST_F(OriginTest, KeepsTheConnectionAcrossRequestsAndRecordsTheirBytes) {
  StartOrigin();
  // One curl process with three URLs, because connection reuse happens within a process; three
  // separate runs would open three connections. The header given with -H goes out with each of the
  // requests.
  Outcome run = Fetch({"-H", "X-Probe: 17", server_->Url("/bytes/5"), server_->Url("/bytes/5?seed=2"),
                   server_->Url("/echo")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto connections = server_->Connections();
  auto requests = server_->Requests();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].requests, 3u);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/bytes/5?seed=2");
  EXPECT_EQ(requests[2].target, "/echo");
  // Without -o the bodies land on standard output back to back, in the order of the URLs.
  EXPECT_TRUE(run.out.starts_with(MakeContent(5) + MakeContent(5, 2)));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].connection, connections[0].id);
    EXPECT_EQ(requests[i].sequence, i);
    EXPECT_NE(requests[i].bytes.find("\r\nX-Probe: 17\r\n"), std::string::npos) << requests[i].bytes;
  }
  // The echo's body is the recorded request, byte for byte.
  EXPECT_NE(run.out.find(requests[2].bytes), std::string::npos) << run.out;
  EXPECT_TRUE(requests[2].bytes.starts_with("GET /echo HTTP/1.1\r\n")) << requests[2].bytes;
}

// One TLS connection to the origin with a handful of OpenSSL calls, so that
// requests can be written all at once.
class RawClient {
 public:
  // Failures are not reported from here but left in connected(), which is true only if both the
  // TCP connection and the verified TLS handshake succeeded. Tests check it before writing.
  RawClient(std::uint16_t port, const std::string &ca_pem) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    BIO *bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
    X509 *ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The store takes its own reference to the certificate, so this one is released right after.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    // The line above sends the name as SNI; this one makes the handshake fail unless the
    // certificate is valid for it. SSL_VERIFY_PEER alone would check the chain but not the name.
    SSL_set1_host(ssl_, "localhost");
    connected_ = connected_ && SSL_connect(ssl_) == 1;
  }
  ~RawClient() {
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close the socket and
    // it is closed separately.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  std::string version() const { return SSL_get_version(ssl_); }
  // In OpenSSL's default mode a blocking write succeeds only once the whole buffer is written, so
  // a positive result means that nothing was left out.
  bool Write(const std::string &data) { return SSL_write(ssl_, data.data(), static_cast<int>(data.size())) > 0; }
  // Everything up to the server's close.
  std::string ReadAll() {
    // A read error ends the loop just as an orderly close does; a reply cut short shows up later,
    // when the stream is split.
    std::string all;
    char buf[16384];
    int n;
    while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }

 private:
  SSL_CTX *ctx_ = nullptr;
  SSL *ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

struct Response {
  std::string status_line;
  std::string body;
};

// Splits a stream of Content-Length responses; HEAD answers have no body.
std::vector<Response> SplitResponses(std::string stream, const std::vector<bool> &head) {
  // `head` has one entry per expected response, true where the request was a HEAD. Fewer responses
  // come back if the stream ends early.
  std::vector<Response> out;
  for (std::size_t i = 0; i < head.size(); ++i) {
    std::size_t end = stream.find("\r\n\r\n");
    if (end == std::string::npos) break;
    std::string header = stream.substr(0, end + 2);
    std::string lowered = Lower(header);
    std::size_t cl = lowered.find("content-length: ");
    // A HEAD answer may announce the length its body would have had, so its value is ignored;
    // counting it would swallow the next response. 16 is the length of "content-length: ", and
    // lowering the case moves no offsets, so the position also fits `header`.
    std::size_t length = cl == std::string::npos || head[i] ? 0 : std::stoul(header.substr(cl + 16));
    out.push_back({header.substr(0, header.find("\r\n")), stream.substr(end + 4, length)});
    stream.erase(0, end + 4 + length);
  }
  // Leftover bytes become an additional entry, so a test that checks the number of responses fails
  // on them.
  if (!stream.empty()) out.push_back({"trailing bytes", stream});
  return out;
}

TEST_F(OriginTest, AnswersPipelinedRequestsInOrder) {
  StartOrigin();
  RawClient client(server_->port(), server_->pki().ca_certificate_pem);
  ASSERT_TRUE(client.connected());
  const std::string third = "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nxyz";
  // A single write puts all four requests on the connection before any answer is read. The last
  // one asks for the connection to be closed, which is what ends ReadAll.
  ASSERT_TRUE(client.Write("GET /bytes/7?seed=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"
                           "HEAD /bytes/100 HTTP/1.1\r\nHost: localhost\r\n\r\n" +
                           third + "GET /status/404 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  auto responses = SplitResponses(client.ReadAll(), {false, true, false, false});
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0].status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(responses[0].body, MakeContent(7, 1));
  EXPECT_EQ(responses[1].status_line, "HTTP/1.1 200 OK");
  // The echo returns the whole request, head and body, not just "xyz".
  EXPECT_EQ(responses[2].body, third);
  EXPECT_EQ(responses[3].status_line, "HTTP/1.1 404 Not Found");
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].bytes, third);
}

struct VersionCase {
  TlsVersion server;
  const char *name;            // as curl and OpenSSL print it
  const char *ciphers;         // what the server is told to use
  const char *expected_suite;  // IANA name of the negotiated suite
  const char *curl_same;       // curl options that ask for the server's version
  const char *curl_other;      // curl options that allow only the other one
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const VersionCase &v, std::ostream *os) { *os << v.name; }

class OriginVersionTest : public OriginTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(OriginVersionTest, NegotiatesOnlyItsVersionAndSuite) {
  const VersionCase &v = GetParam();
  OriginOptions options;
  options.tls_version = v.server;
  options.ciphers = v.ciphers;
  StartOrigin(options);
  // curl's --tlsv1.2 sets a minimum, so in that case curl would also accept 1.3; ending up at 1.2
  // is the server's doing.
  Outcome run = Fetch({"-v", v.curl_same, server_->Url("/bytes/1K")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(std::string("SSL connection using ") + v.name), std::string::npos) << run.err;
  EXPECT_EQ(run.out, MakeContent(1024));
  ASSERT_EQ(server_->Connections().size(), 1u);
  EXPECT_EQ(server_->Connections()[0].tls_version, v.name);
  EXPECT_EQ(server_->Connections()[0].cipher, v.expected_suite);
  EXPECT_EQ(server_->Connections()[0].server_name, "");  // curl sends no SNI for an IP address

  std::string other(v.curl_other);
  std::vector<std::string> args;
  // No shell splits the options, so "--tlsv1.2 --tls-max 1.2" has to be cut into three arguments
  // here.
  std::istringstream words(other);
  for (std::string w; words >> w;) args.push_back(w);
  args.push_back(server_->Url("/bytes/1K"));
  run = Fetch(args);
  EXPECT_EQ(run.exit_code, 35) << run.err;  // curl: TLS handshake failed
  // Still the one request from the first fetch: a failed handshake never gets as far as a request.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OriginVersionTest,
    ::testing::Values(VersionCase{TlsVersion::kTls12, "TLSv1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                                  "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "--tlsv1.2", "--tlsv1.3"},
                      VersionCase{TlsVersion::kTls13, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256",
                                  "TLS_CHACHA20_POLY1305_SHA256", "--tlsv1.3", "--tlsv1.2 --tls-max 1.2"}),
    [](const auto &info) { return info.param.server == TlsVersion::kTls12 ? "Tls12" : "Tls13"; });

TEST(TestOriginProgram, ListensWritesItsCaAndStopsOnSigterm) {
  Scratch scratch;
  const std::string binary = TESSARO_BINARY_DIR "/bin/test-origin";
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " is not built";
  // The program's standard output goes into this pipe. The parent closes its own write end after
  // the fork; otherwise the read loop below would never see end of file if the program died before
  // printing a line.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string cert_dir = (scratch / "certs").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execl(binary.c_str(), binary.c_str(), "--port", "0", "--tls", "1.2", "--cert-dir", cert_dir.c_str(), "--host",
            "origin.test", "--host", "127.0.0.1", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ASSERT_GT(pid, 0);
  std::string line;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipe_fds[0]);

  const std::string prefix = "listening on 127.0.0.1:";
  EXPECT_TRUE(line.starts_with(prefix)) << line;
  // With a line shorter than the prefix, substr would throw; the clamp gives an empty port
  // instead, and the test goes on to stop the program.
  const std::string port = line.substr(std::min(prefix.size(), line.size()));
  // --resolve sends origin.test to loopback without DNS, while curl still checks the certificate
  // against that name, which was passed with --host.
  Outcome run = Curl(scratch, cert_dir + "/ca.pem",
                 {"-v", "--resolve", "origin.test:" + port + ":127.0.0.1", "https://origin.test:" + port + "/bytes/64K?seed=3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out == MakeContent(64 * 1024, 3));
  EXPECT_NE(run.err.find("SSL connection using TLSv1.2"), std::string::npos) << run.err;

  ::kill(pid, SIGTERM);
  // A process killed by SIGTERM's default action would not count as exited, so status 0 shows that
  // the program handled the signal.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(NginxFixture, ServesStaticFilesOverTls12And13AndAChunkedResponse) {
  Scratch scratch;
  auto pki = tessaro::origin::MakePki({"localhost", "127.0.0.1"});
  const std::string ca_file = (scratch / "ca.pem").string();
  std::ofstream(ca_file) << pki.ca_certificate_pem;
  tessaro::test::NginxOptions options;
  options.certificate_chain_pem = pki.server_certificate_pem;
  options.private_key_pem = pki.server_private_key_pem;
  tessaro::test::NginxServer nginx(options);
  // 1048593 bytes, so the file does not end on a power-of-two boundary.
  const std::string content = MakeContent((1 << 20) + 17, 11);
  nginx.WriteFile("images/boot.img", content);
  nginx.Start();

  for (const char *version : {"1.2", "1.3"}) {
    // Both the minimum and the maximum are set, which pins curl to exactly one version per round.
    Outcome run = Curl(scratch, ca_file,
                   {"-v", std::string("--tlsv") + version, "--tls-max", version, nginx.Url("/images/boot.img")});
    ASSERT_EQ(run.exit_code, 0) << run.err << nginx.ErrorLog();
    EXPECT_TRUE(run.out == content) << "TLS " << version;
    EXPECT_NE(run.err.find(std::string("SSL connection using TLSv") + version), std::string::npos) << run.err;
    EXPECT_NE(Lower(run.err).find("content-length: " + std::to_string(content.size())), std::string::npos);
  }

  Outcome run = Curl(scratch, ca_file, {"-v", nginx.Url("/chunked/images/boot.img")});
  ASSERT_EQ(run.exit_code, 0) << run.err << nginx.ErrorLog();
  EXPECT_TRUE(run.out == content);
  // curl -v marks received header lines with "< ", so this cannot match something curl sent.
  EXPECT_NE(Lower(run.err).find("< transfer-encoding: chunked"), std::string::npos) << run.err;

  // Taken before Stop so that the process can still be looked up afterwards. Signal 0 only tests
  // for existence and would still succeed on a zombie.
  const pid_t pid = nginx.pid();
  nginx.Stop();
  EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
}

}  // namespace
