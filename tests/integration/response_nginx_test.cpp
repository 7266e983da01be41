// Response end to end against a real nginx on loopback, through the host's
// sockets and OpenSSL, over TLS 1.2 and TLS 1.3: a 64 MiB file read to its
// end by the caller's own reading of the framing (Content-Length, and
// chunked coding), equal to the file by SHA-256; and 100 GETs one after the
// other on one connection.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "efi/efi_pcd.h"
#include "host/testing/cert_maker.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/nginx_server.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

std::string Sha256(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // The digest is returned as raw bytes, not hex: SHA-256 fills 32 of the buffer, and `size` cuts
  // the rest off.
  return std::string(reinterpret_cast<char *>(digest), size);
}

// The data of a chunked body (extensions and trailers dropped).
std::string Dechunk(const std::string &coded) {
  // Needs a body already seen to be complete, since there is no check for a missing chunk line and
  // `stoul` throws when it finds no digits. For "5\r\nhello\r\n0\r\n\r\n": the size 5 is read at
  // 0, the data starts at 3, and `at` moves to 3 + 5 + 2 = 10, where size 0 returns "hello".
  std::string data;
  size_t at = 0;
  for (;;) {
    size_t line_end = coded.find("\r\n", at);
    // `stoul` stops at the first character that is not a hex digit, which is how a chunk extension
    // after ';' gets dropped.
    size_t size = std::stoul(coded.substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    if (size == 0) return data;
    data.append(coded, at, size);
    at += size + 2;
  }
}

struct Version {
  const char *name;
  bool tls12;
  bool tls13;
};
const Version kVersions[] = {{"Tls12", true, false}, {"Tls13", false, true}};

class ResponseNginxTest : public tessaro::host::FirmwareTest, public ::testing::WithParamInterface<Version> {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    pki_ = tessaro::origin::MakePki({"127.0.0.1"});
    tessaro::test::NginxOptions options;
    options.tls12 = GetParam().tls12;
    options.tls13 = GetParam().tls13;
    options.certificate_chain_pem = pki_.server_certificate_pem;
    options.private_key_pem = pki_.server_private_key_pem;
    options.access_log = false;
    // Each response carries the connection's serial number and the count of requests on it, such
    // as "7 2", so the tests can tell reuse from a reconnect.
    options.extra_server_config = "    add_header X-Connection \"$connection $connection_requests\" always;";
    nginx_ = std::make_unique<tessaro::test::NginxServer>(options);
    nginx_->Start();
    firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 30);
    rig_ = std::make_unique<HttpsRig>(firmware(), HttpsRigOptions{.trusted_ca_pem = {pki_.ca_certificate_pem}});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  }
  void TearDown() override {
    // The rig goes before the server it talks to and before the firmware it was built on.
    rig_.reset();
    nginx_.reset();
    FirmwareTest::TearDown();
  }

  // Sends a GET and waits for its token.
  void Get(const std::string &path) {
    std::string authority = "127.0.0.1:" + std::to_string(nginx_->port());
    CallerRequest &call = rig_->NewRequest(HttpMethodGet, nginx_->Url(path), {{"Host", authority}});
    // A failed ASSERT leaves only this function, so the tests wrap their calls in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(rig_->Request(call), EFI_SUCCESS);
    ASSERT_TRUE(rig_->PollUntil([&] { return call.signals > 0; }));
    ASSERT_EQ(call.token.Status, EFI_SUCCESS);
  }

  // The header, then body calls into one `room`-byte buffer until the
  // caller sees the end of the body.
  CollectedResponse Read(size_t room) {
    CollectedResponse got;
    CallerRequest &header = rig_->NewResponse(room);
    EFI_STATUS status = rig_->Response(header);
    got.returned.push_back(status);
    if (EFI_ERROR(status)) return got;
    got.status_code = header.message.Data.Response->StatusCode;
    for (UINTN i = 0; i < header.message.HeaderCount; ++i) {
      got.headers.emplace_back(header.message.Headers[i].FieldName, header.message.Headers[i].FieldValue);
    }
    // The header call has a buffer too, so body bytes may come with it; they must be counted
    // before the loop first asks whether the body has ended.
    got.body.append(reinterpret_cast<const char *>(header.message.Body), header.message.BodyLength);
    CallerRequest &body = rig_->NewResponse(room);
    // A null Response marks a call that continues the body of the response whose header was
    // already delivered.
    body.message.Data.Response = nullptr;
    UINT8 *room_bytes = static_cast<UINT8 *>(body.message.Body);
    // Tested before each call, so a body that ended with the header call causes no further one.
    while (!(got.complete = CallerSeesBodyEnd(HttpMethodGet, got))) {
      // BodyLength is the buffer's capacity going in and the bytes delivered coming out; without
      // this reset a short read would shrink every later call.
      body.message.BodyLength = room;
      status = rig_->Response(body);
      // An empty success ends the loop as well, or it could spin forever; `complete` then stays
      // false. Of the body calls, only the one that stops the loop is recorded in `returned`.
      if (EFI_ERROR(status) || body.message.BodyLength == 0) {
        got.returned.push_back(status);
        break;
      }
      got.body.append(reinterpret_cast<const char *>(room_bytes), body.message.BodyLength);
    }
    return got;
  }

  tessaro::origin::Pki pki_;
  std::unique_ptr<tessaro::test::NginxServer> nginx_;
  std::unique_ptr<HttpsRig> rig_;
};

TEST_P(ResponseNginxTest, A64MiBFileArrivesWhole) {
  const std::string file = BodyBytes(64u << 20, 11);
  nginx_->WriteFile("big.bin", file);
  const std::string expected = Sha256(file);

  ASSERT_NO_FATAL_FAILURE(Get("/big.bin"));
  CollectedResponse plain = Read(1 << 20);
  EXPECT_EQ(plain.status_code, HTTP_STATUS_200_OK);
  EXPECT_EQ(HeaderValue(plain, "Content-Length"), std::to_string(file.size()));
  ASSERT_TRUE(plain.complete);
  // Comparing digests inside EXPECT_TRUE keeps a mismatch from printing the 64 MiB bodies.
  EXPECT_TRUE(Sha256(plain.body) == expected);

  ASSERT_NO_FATAL_FAILURE(Get("/chunked/big.bin"));
  CollectedResponse chunked = Read(1 << 20);
  EXPECT_EQ(HeaderValue(chunked, "Transfer-Encoding"), "chunked");
  ASSERT_TRUE(chunked.complete);
  // Read keeps the chunk lines in the body, so they are stripped before hashing.
  EXPECT_TRUE(Sha256(Dechunk(chunked.body)) == expected);
  // Both on the one connection.
  const std::string first = HeaderValue(plain, "X-Connection");
  // If the first response said "7 1", this one must say "7 2": same connection, next request.
  EXPECT_EQ(HeaderValue(chunked, "X-Connection"), first.substr(0, first.find(' ')) + " 2");
}

TEST_P(ResponseNginxTest, AHundredGetsShareOneConnection) {
  // Sizes run from 100 to 100 + 37 * 99 = 3763 bytes, and the index also goes into BodyBytes, so a
  // response mixed up with its neighbour fails the comparison.
  for (int i = 0; i < 100; ++i) nginx_->WriteFile("f" + std::to_string(i), BodyBytes(100 + 37 * i, i));
  std::string connection;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE("GET " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(Get("/f" + std::to_string(i)));
    // Even requests have room for the whole file in one buffer; odd ones take it in pieces of at
    // most 7 bytes, at least 20 for the 137 bytes of f1.
    CollectedResponse got = Read(i % 2 == 0 ? 4096 : 7);
    ASSERT_TRUE(got.complete);
    EXPECT_TRUE(got.body == BodyBytes(100 + 37 * i, i));
    std::string serving = HeaderValue(got, "X-Connection");
    std::string number = serving.substr(0, serving.find(' '));
    if (i == 0) connection = number;
    EXPECT_EQ(number, connection);
    // The count must rise by one per GET, so a retried request would show up even on the same
    // connection.
    EXPECT_EQ(serving.substr(serving.find(' ') + 1), std::to_string(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(, ResponseNginxTest, ::testing::ValuesIn(kVersions),
                         [](const ::testing::TestParamInfo<Version> &info) { return info.param.name; });

}  // namespace
