// The netboot application (apps/netboot) as a boot manager would run it:
// loaded from a buffer or a file, started with a URL in its load options,
// and downloading through the driver it finds by its service binding, over
// loopback against the test origin and a real nginx. What it prints (size
// and CRC-32 of the body as its own reading of the framing delivered it),
// the status it exits with and its exit data are checked; the fixture fails
// on anything it leaves behind.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi_pcd.h"
#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/text.h"
#include "host/testing/cert_maker.h"
#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/nginx_server.h"

namespace {

using tessaro::origin::MakeContent;
using tessaro::testing::HttpsRig;
using tessaro::testing::HttpsRigOptions;

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The line netboot prints for a complete body.
std::string ExpectedLine(const std::string &url, const std::string &body, bool chunked) {
  return "netboot: GET " + url + ": HTTP 200, " + std::to_string(body.size()) + " bytes (" +
         (chunked ? "chunked" : "Content-Length") + "), CRC-32 " +
         Hex8(tessaro::host::Crc32(body.data(), body.size())) + "\r\n";
}

struct Outcome {
  EFI_STATUS status = EFI_NOT_STARTED;
  std::u16string exit_data;
  std::string console;
};

class NetbootAppTest : public tessaro::host::FirmwareTest {
 protected:
  void SetUp() override {
    image_path_ = tessaro::host::TessaroApplicationImagePath("netboot");
    if (image_path_.empty()) GTEST_SKIP() << "this build made no EFI images (needs clang and lld-link)";
    FirmwareTest::SetUp();
    image_ = ReadAll(image_path_);
    ASSERT_GT(image_.size(), 1024u);
  }
  void TearDown() override {
    rig_.reset();
    FirmwareTest::TearDown();
  }

  void StartRig(const std::string &ca_pem) {
    // What a platform sets; unset, the driver would not wait for a response at all.
    firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 30);
    rig_ = std::make_unique<HttpsRig>(firmware(), HttpsRigOptions{.trusted_ca_pem = {ca_pem}});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  }

  // LoadImage (from the buffer, or from the file), the load options, StartImage.
  Outcome Boot(const std::u16string &options, bool from_file = false) {
    Outcome result;
    EFI_HANDLE image = nullptr;
    std::string why;
    EFI_STATUS status = from_file ? firmware().LoadImageFromFile(image_path_, &image, &why)
                                  : firmware().LoadImageFromBuffer(image_, &image, &why);
    EXPECT_EQ(status, EFI_SUCCESS) << why;
    if (EFI_ERROR(status)) return result;
    EXPECT_EQ(firmware().SetLoadOptions(image, options), EFI_SUCCESS);
    firmware().console().Clear();
    UINTN size = 0;
    CHAR16 *data = nullptr;
    result.status = BS->StartImage(image, &size, &data);
    if (data != nullptr) {
      result.exit_data = std::u16string(reinterpret_cast<char16_t *>(data));
      EXPECT_EQ(size, (result.exit_data.size() + 1) * sizeof(CHAR16));
      BS->FreePool(data);
    }
    // The application's own lines (the driver prints its CA choice too).
    std::string text = firmware().console().Output();
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      if (text.compare(at, 9, "netboot: ") == 0) result.console += text.substr(at, end - at);
      at = end;
    }
    return result;
  }

  std::string image_path_;
  std::vector<uint8_t> image_;
  std::unique_ptr<HttpsRig> rig_;
};

std::u16string Wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

TEST_F(NetbootAppTest, DownloadsFromTheTestOriginByEachFraming) {
  tessaro::origin::OriginServer origin;
  origin.Start();
  StartRig(origin.pki().ca_certificate_pem);
  struct Case {
    const char *target;
    uint64_t size;
    uint64_t seed;
    bool chunked;
    bool from_file;
  } cases[] = {
      {"/bytes/300000?seed=3", 300000, 3, false, false},
      {"/chunked/1M?seed=7&chunk=4096,1000,65536,17&ext=1&trailer=1", 1u << 20, 7, true, false},
      {"/chunked/5000?seed=9&chunk=1", 5000, 9, true, true},
      {"/bytes/0", 0, 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    const std::string url = origin.Url(c.target);
    // The URL among other words, as a boot option's command line has it.
    Outcome out = Boot(u"netboot.efi " + Wide(url) + u" quiet", c.from_file);
    EXPECT_EQ(out.status, EFI_SUCCESS) << tessaro::host::Ucs2ToUtf8(out.exit_data) << out.console;
    EXPECT_EQ(out.console, ExpectedLine(url, MakeContent(c.size, c.seed), c.chunked));
    EXPECT_TRUE(out.exit_data.empty());
  }
}

// A bracketed IPv6 literal: the application configures its child for IPv6.
TEST_F(NetbootAppTest, DownloadsOverIpv6) {
  tessaro::origin::OriginOptions options;
  options.address = "::1";
  tessaro::origin::OriginServer origin(options);
  origin.Start();
  StartRig(origin.pki().ca_certificate_pem);
  const std::string url = origin.Url("/chunked/40000?seed=4");
  Outcome out = Boot(Wide(url));
  EXPECT_EQ(out.status, EFI_SUCCESS) << tessaro::host::Ucs2ToUtf8(out.exit_data) << out.console;
  EXPECT_EQ(out.console, ExpectedLine(url, MakeContent(40000, 4), true));
}

TEST_F(NetbootAppTest, FailuresComeBackAsTheExitStatusWithExitData) {
  tessaro::origin::OriginServer origin;
  origin.Start();
  StartRig(origin.pki().ca_certificate_pem);
  struct Case {
    std::string options;
    EFI_STATUS status;
    std::string exit_data;
  } cases[] = {
      // A complete response with an error status: the body is read, the
      // status is the transfer's.
      {origin.Url("/status/404"), EFI_HTTP_ERROR, "netboot: HTTP status 404"},
      // Cut short inside a chunk: the framing never completes.
      {origin.Url("/chunked/100000?seed=1&truncate=5000"), EFI_SUCCESS, "netboot: receiving the body failed"},
      {"no url here", EFI_INVALID_PARAMETER, "netboot: reading the load options failed"},
      {"http://127.0.0.1:1/plain", EFI_SUCCESS, "netboot: sending the request failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Outcome out = Boot(Wide(c.options));
    EXPECT_TRUE(EFI_ERROR(out.status)) << out.console;
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(out.status, c.status);
    }
    EXPECT_EQ(tessaro::host::Ucs2ToUtf8(out.exit_data), c.exit_data) << out.console;
    EXPECT_EQ(out.console.rfind("netboot: GET ", 0), 0u) << out.console;
  }
}

TEST_F(NetbootAppTest, DownloadsFromNginx) {
  auto pki = tessaro::origin::MakePki({"127.0.0.1"});
  tessaro::test::NginxOptions options;
  options.certificate_chain_pem = pki.server_certificate_pem;
  options.private_key_pem = pki.server_private_key_pem;
  tessaro::test::NginxServer nginx(options);
  const std::string content = MakeContent(700000, 11);
  nginx.WriteFile("stage2.efi", content);
  nginx.Start();
  StartRig(pki.ca_certificate_pem);
  for (bool chunked : {false, true}) {
    const std::string url = nginx.Url(chunked ? "/chunked/stage2.efi" : "/stage2.efi");
    SCOPED_TRACE(url);
    Outcome out = Boot(Wide(url), chunked);
    EXPECT_EQ(out.status, EFI_SUCCESS) << tessaro::host::Ucs2ToUtf8(out.exit_data);
    EXPECT_EQ(out.console, ExpectedLine(url, content, chunked));
  }
}

}  // namespace
