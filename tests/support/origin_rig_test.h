// A test against the in-process test origin on loopback: the origin started
// with its own throw-away PKI, and an HttpsRig whose "TlsCaCertificate" holds
// that PKI's CA, so that requests to Url(...) verify.
//
//   class MyTest : public tessaro::testing::OriginRigTest {};
//   TEST_F(MyTest, Get) {
//     auto &get = rig_->NewRequest(HttpMethodGet, Url("/echo"), {{"Host", Authority()}});
//     ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"

namespace tessaro::testing {

class OriginRigTest : public host::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    origin_.Start();
    rig_ = std::make_unique<HttpsRig>(firmware(), HttpsRigOptions{.trusted_ca_pem = {origin_.pki().ca_certificate_pem}});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  }
  void TearDown() override {
    rig_.reset();
    origin_.Stop();
    FirmwareTest::TearDown();
  }

  std::string Authority() const { return "127.0.0.1:" + std::to_string(origin_.port()); }
  std::string Url(const std::string &path) const { return "https://" + Authority() + path; }

  origin::OriginServer origin_;
  std::unique_ptr<HttpsRig> rig_;
};

}  // namespace tessaro::testing
