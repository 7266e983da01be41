// Servers that end the connection themselves, over real loopback sockets,
// the host's OpenSSL and both TLS versions: a small HTTPS server that
// answers HTTP/1.0 with a body that runs until it closes (with close_notify,
// with FIN alone, or with RST), and nginx with keepalive_timeout 0, serving
// a file framed by Content-Length and a page whose length it cannot know
// ahead (SSI with chunked coding off: it frames the body by closing). Each
// row: the body the caller gets, the status of the last call, and the
// response to a second request on the same instance, which arrives whole
// on a new connection.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi_pcd.h"
#include "host/testing/cert_maker.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace tessaro::testing {
namespace {

enum class Ending { kCloseNotify, kFin, kReset };

struct Version {
  const char *name;
  int version;  // TLS1_2_VERSION or TLS1_3_VERSION
};
const Version kVersions[] = {{"Tls12", TLS1_2_VERSION}, {"Tls13", TLS1_3_VERSION}};

// An HTTPS server that reads one request per connection and answers it
// with an HTTP/1.0 response without framing, then ends the connection as
// the connection's number in `endings` says (the last one repeats).
class Http10Server {
 public:
  Http10Server(const origin::Pki &pki, int version, std::string body, std::vector<Ending> endings, int connections)
      : body_(std::move(body)), endings_(std::move(endings)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, version);
    SSL_CTX_set_max_proto_version(ctx_, version);
    SSL_CTX_set_num_tickets(ctx_, 0);
    BIO *cert = BIO_new_mem_buf(pki.server_certificate_pem.data(), int(pki.server_certificate_pem.size()));
    BIO *key = BIO_new_mem_buf(pki.server_private_key_pem.data(), int(pki.server_private_key_pem.size()));
    X509 *x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx_, x509);
    SSL_CTX_use_PrivateKey(ctx_, pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
    server_ = std::make_unique<LoopbackServer>(false, [this](int fd) { Serve(fd); }, connections);
  }
  ~Http10Server() {
    server_.reset();
    SSL_CTX_free(ctx_);
  }
  uint16_t Port() const { return server_->Port(); }
  int Served() const { return served_; }

 private:
  void Serve(int fd) {
    const int index = served_++;
    const Ending ending = endings_[std::min<size_t>(index, endings_.size() - 1)];
    SSL *ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int read = SSL_read(ssl, buffer, sizeof buffer);
        if (read <= 0) break;
        request.append(buffer, read);
      }
      const std::string reply = "HTTP/1.0 200 OK\r\nServer: http10\r\n\r\n" + body_;
      SSL_write(ssl, reply.data(), int(reply.size()));
      switch (ending) {
        case Ending::kCloseNotify:
          SSL_shutdown(ssl);
          shutdown(fd, SHUT_WR);
          break;
        case Ending::kFin:
          shutdown(fd, SHUT_WR);
          break;
        case Ending::kReset:
          LoopbackServer::ResetOnClose(fd);
          break;
      }
      // Wait for the client to go, so that a FIN is not taken for a reset
      // of bytes it still sends (its close_notify).
      if (ending != Ending::kReset) {
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
    }
    SSL_free(ssl);
  }

  SSL_CTX *ctx_ = nullptr;
  std::string body_;
  std::vector<Ending> endings_;
  std::atomic<int> served_{0};
  std::unique_ptr<LoopbackServer> server_;
};

class ResponseCloseLoopbackTest : public host::FirmwareTest, public ::testing::WithParamInterface<Version> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    pki_ = origin::MakePki({"127.0.0.1"});
    firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 10);
    rig_ = std::make_unique<HttpsRig>(firmware(), HttpsRigOptions{.trusted_ca_pem = {pki_.ca_certificate_pem}});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  }
  void TearDown() override {
    rig_.reset();
    FirmwareTest::TearDown();
  }

  // A GET of `url`, then the header and body calls of `room` bytes until the
  // caller's framing says the body ended or a call fails.
  CollectedResponse Get(const std::string &url, const std::string &authority, size_t room) {
    CollectedResponse got;
    CallerRequest &request = rig_->NewRequest(HttpMethodGet, url, {{"Host", authority}});
    EFI_STATUS status = rig_->Request(request);
    got.returned.push_back(status);
    if (EFI_ERROR(status)) return got;
    EXPECT_TRUE(rig_->PollUntil([&] { return request.signals > 0; }));
    CallerRequest &header = rig_->NewResponse(0);
    status = rig_->Response(header);
    got.returned.push_back(status);
    got.signals.push_back(header.signals);
    if (EFI_ERROR(status)) return got;
    got.status_code = header.message.Data.Response->StatusCode;
    for (UINTN i = 0; i < header.message.HeaderCount; ++i) {
      got.headers.emplace_back(header.message.Headers[i].FieldName, header.message.Headers[i].FieldValue);
    }
    CallerRequest &body = rig_->NewResponse(room);
    body.message.Data.Response = nullptr;
    const int calls_before = body.signals;
    for (int call = 0; call < 100000 && !(got.complete = CallerSeesBodyEnd(HttpMethodGet, got)); ++call) {
      body.message.BodyLength = room;
      status = rig_->Response(body);
      got.returned.push_back(status);
      if (EFI_ERROR(status)) break;
      if (body.message.BodyLength == 0 && RunsToClose(HttpMethodGet, got)) got.closed = true;
      got.body.append(static_cast<const char *>(body.message.Body), body.message.BodyLength);
    }
    got.signals.push_back(body.signals - calls_before);
    return got;
  }

  origin::Pki pki_;
  std::unique_ptr<HttpsRig> rig_;
};

TEST_P(ResponseCloseLoopbackTest, AnHttp10BodyRunsToTheClose) {
  struct Row {
    const char *name;
    Ending ending;
    EFI_STATUS outcome;
  };
  const Row rows[] = {
      {"CloseNotify", Ending::kCloseNotify, EFI_SUCCESS},
      {"FinAlone", Ending::kFin, EFI_CONNECTION_FIN},
      {"Reset", Ending::kReset, EFI_CONNECTION_RESET},
  };
  const std::string body = BodyBytes(100000, 5);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The first connection ends as the row says; the second cleanly.
    Http10Server server(pki_, GetParam().version, body, {row.ending, Ending::kCloseNotify}, 2);
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    const std::string url = "https://" + authority + "/a";
    CollectedResponse first = Get(url, authority, 16384);
    ASSERT_GE(first.returned.size(), 2u);
    EXPECT_EQ(first.returned[1], EFI_SUCCESS);
    EXPECT_EQ(first.returned.back(), row.outcome);
    EXPECT_EQ(HeaderValue(first, "Server"), "http10");
    if (row.outcome == EFI_SUCCESS) {
      EXPECT_TRUE(first.complete);
      EXPECT_TRUE(first.body == body) << first.body.size() << " bytes";
    } else {
      // A cut body never passes as whole: what came is a prefix.
      EXPECT_FALSE(first.complete);
      EXPECT_TRUE(body.compare(0, first.body.size(), first.body) == 0);
    }
    CollectedResponse second = Get(url, authority, 16384);
    EXPECT_EQ(second.returned.back(), EFI_SUCCESS);
    EXPECT_TRUE(second.complete);
    EXPECT_TRUE(second.body == body) << second.body.size() << " bytes";
    EXPECT_EQ(server.Served(), 2);
    rig_->ShutDown();
    rig_ = std::make_unique<HttpsRig>(firmware(), HttpsRigOptions{.trusted_ca_pem = {pki_.ca_certificate_pem}});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  }
}

TEST_P(ResponseCloseLoopbackTest, NginxWithoutKeepAlive) {
  test::NginxOptions options;
  options.tls12 = GetParam().version == TLS1_2_VERSION;
  options.tls13 = GetParam().version == TLS1_3_VERSION;
  options.certificate_chain_pem = pki_.server_certificate_pem;
  options.private_key_pem = pki_.server_private_key_pem;
  options.extra_server_config =
      "    keepalive_timeout 0;\n"
      "    add_header X-Connection \"$connection\" always;\n"
      "    location /ssi/ { ssi on; chunked_transfer_encoding off; }\n";
  test::NginxServer nginx(options);
  const std::string file = BodyBytes(70000, 8);
  const std::string page = "<p>" + std::string(50000, 'w') + "</p>\n";
  nginx.WriteFile("file.bin", file);
  nginx.WriteFile("ssi/page.html", page);
  nginx.Start();
  const std::string authority = "127.0.0.1:" + std::to_string(nginx.port());

  std::vector<std::string> connections;
  for (const char *path : {"/file.bin", "/ssi/page.html", "/file.bin", "/ssi/page.html"}) {
    SCOPED_TRACE(path);
    CollectedResponse got = Get(nginx.Url(path), authority, 4096);
    EXPECT_EQ(got.returned.back(), EFI_SUCCESS) << nginx.ErrorLog();
    EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
    EXPECT_TRUE(got.complete);
    const bool to_close = std::string(path) != "/file.bin";
    EXPECT_EQ(RunsToClose(HttpMethodGet, got), to_close);
    EXPECT_TRUE(got.body == (to_close ? page : file)) << got.body.size() << " bytes";
    connections.push_back(HeaderValue(got, "X-Connection"));
  }
  // Each response on a connection of its own.
  for (size_t i = 1; i < connections.size(); ++i) EXPECT_NE(connections[i], connections[i - 1]);
}

INSTANTIATE_TEST_SUITE_P(, ResponseCloseLoopbackTest, ::testing::ValuesIn(kVersions),
                         [](const ::testing::TestParamInfo<Version> &info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
