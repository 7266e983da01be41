// The host TLS as the driver meets it: the service binding found with
// LocateProtocol, children opened with OpenProtocol, the session configured
// with SetSessionData and SetData exactly as the driver sizes them, records
// moved with BuildResponsePacket and ProcessPacket, every returned buffer
// freed with FreePool, and the firmware pool clean at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <openssl/ssl.h>

#include "efi/efi_system_table.h"
#include "efi/efi_tls.h"
#include "host/firmware.h"
#include "host/tls/tls_service.h"
#include "support/certs.h"
#include "support/firmware_fixture.h"
#include "support/tls_link.h"
#include "support/tls_test_server.h"

namespace tessaro::test {
namespace {

using host::Firmware;

// The same name goes into the certificate chain, the name the client verifies and the SNI name the
// server is expected to report, so these stay in step when it changes. The HTTP request text in
// the handshake test spells the host out separately.
constexpr const char *kHost = "www.example.test";

// The driver's calls, made through the tables with pool buffers.
class EfiClient : public RecordClient {
 public:
  // Both the boot services table and the child's protocol are borrowed. The client must not be
  // called once DestroyChild has removed the child behind tls.
  EfiClient(Firmware &firmware, EFI_TLS_PROTOCOL *tls) : boot_(*firmware.BootServices()), tls_(tls) {}

  // Tries with 2048 bytes and, on EFI_BUFFER_TOO_SMALL, once more with the size the call wrote
  // back and the same input. A reply of 3000 bytes, for example, fails first with size set to
  // 3000, then fits exactly. The retry relies on the first call having kept its output and not
  // counting the input as fed.
  EFI_STATUS Respond(const Record &record, Record *output) override {
    std::vector<uint8_t> buffer(2048);
    UINTN size = buffer.size();
    // BuildResponsePacket accepts a null pointer only together with size 0, and refuses a non-null
    // pointer with size 0, so an empty record has to become a null input.
    UINT8 *input = record.empty() ? nullptr : const_cast<UINT8 *>(record.data());
    EFI_STATUS status = tls_->BuildResponsePacket(tls_, input, record.size(), buffer.data(), &size);
    if (status == EFI_BUFFER_TOO_SMALL) {
      buffer.assign(size, 0);
      status = tls_->BuildResponsePacket(tls_, input, record.size(), buffer.data(), &size);
    }
    // On success size is the number of bytes written; after a failure it is not a length of
    // output, so the record is made empty.
    output->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(status == EFI_SUCCESS ? size : 0));
    return status;
  }

  // What the driver's TlsCryptMessage does: a one-entry pool table in, the
  // output fragments copied out and every buffer freed.
  EFI_STATUS Crypt(const std::vector<uint8_t> &input, EFI_TLS_CRYPT_MODE mode, std::vector<uint8_t> *output) {
    void *data = nullptr;
    EFI_TLS_FRAGMENT_DATA *original = nullptr;
    // These are the two allocations the pool-failure test counts past before it makes one fail.
    // Another allocation added ahead of ProcessPacket would shift the failure away from the
    // service's output table.
    EXPECT_EQ(boot_.AllocatePool(EfiBootServicesData, input.size(), &data), EFI_SUCCESS);
    EXPECT_EQ(boot_.AllocatePool(EfiBootServicesData, sizeof *original, reinterpret_cast<void **>(&original)),
              EFI_SUCCESS);
    std::memcpy(data, input.data(), input.size());
    *original = {static_cast<UINT32>(input.size()), data};
    // ProcessPacket replaces the pointer it is given, so a second variable is passed and original
    // keeps the address of the input table, which must still be freed here.
    EFI_TLS_FRAGMENT_DATA *table = original;
    UINT32 count = 1;
    const EFI_STATUS status = tls_->ProcessPacket(tls_, &table, &count, mode);
    output->clear();
    if (status == EFI_SUCCESS) {
      EXPECT_NE(table, original) << "the output table is the TLS protocol's own";
      // On success count is the number of output fragments, no longer the 1 passed in. Each
      // fragment buffer is a pool allocation of its own and is freed as soon as its bytes are
      // copied; the table holding them goes separately below.
      for (UINT32 i = 0; i < count; ++i) {
        const auto *bytes = static_cast<const uint8_t *>(table[i].FragmentBuffer);
        output->insert(output->end(), bytes, bytes + table[i].FragmentLength);
        EXPECT_EQ(boot_.FreePool(table[i].FragmentBuffer), EFI_SUCCESS);
      }
    } else {
      EXPECT_EQ(table, original) << "a failed call leaves the caller's table";
      EXPECT_EQ(count, 1u);
    }
    // After a failure table still equals original, and freeing it here as well as below would free
    // the same block twice.
    if (table != original) {
      EXPECT_EQ(boot_.FreePool(table), EFI_SUCCESS);
    }
    // The input table and its data stay the caller's in both outcomes, so they are freed whether
    // or not the call succeeded.
    EXPECT_EQ(boot_.FreePool(original), EFI_SUCCESS);
    EXPECT_EQ(boot_.FreePool(data), EFI_SUCCESS);
    return status;
  }

  // ProcessPacket takes plaintext already framed as records, not bare bytes, so the data is
  // wrapped by DriverPlaintextRecord first. What comes back in wire is the encrypted form, ready
  // for the server.
  EFI_STATUS Encrypt(const std::vector<uint8_t> &data, Record *wire) override {
    return Crypt(DriverPlaintextRecord(data), EfiTlsEncrypt, wire);
  }

  // Splits the decrypted output into its 5-byte header and the payload behind it. A 38-byte
  // response arrives as 43 bytes: the length field holds 38 and the plaintext is offsets 5 to 42.
  // A record without application data has length 0 and gives an empty plaintext with EFI_SUCCESS,
  // so callers must tell failure by the status and not by emptiness.
  EFI_STATUS Decrypt(const Record &wire, std::vector<uint8_t> *plaintext, Record *header) override {
    std::vector<uint8_t> output;
    const EFI_STATUS status = Crypt(wire, EfiTlsDecrypt, &output);
    plaintext->clear();
    header->clear();
    if (status == EFI_SUCCESS) {
      EXPECT_GE(output.size(), 5u);
      uint16_t length = 0;
      // The length at offset 3 is in the machine's byte order, unlike a TLS record on the wire, so
      // it is copied as it stands without swapping. Using memcpy also avoids a misaligned 16-bit
      // read at an odd offset.
      std::memcpy(&length, output.data() + 3, sizeof length);
      header->assign(output.begin(), output.begin() + 5);
      plaintext->assign(output.begin() + 5, output.begin() + 5 + length);
    }
    return status;
  }

  EFI_TLS_SESSION_STATE State() override {
    // Starting from the enum's upper bound keeps a failed query, which leaves the variable alone,
    // from looking like a real session state.
    UINT32 state = EfiTlsSessionStateMaximum;
    UINTN size = sizeof state;
    EXPECT_EQ(tls_->GetSessionData(tls_, EfiTlsSessionState, &state, &size), EFI_SUCCESS);
    return static_cast<EFI_TLS_SESSION_STATE>(state);
  }

  EFI_STATUS SetState(EFI_TLS_SESSION_STATE state) override {
    // The enum is widened to a UINT32 so that the size passed is 4 whatever the compiler chooses
    // for the enum.
    UINT32 value = state;
    return tls_->SetSessionData(tls_, EfiTlsSessionState, &value, sizeof value);
  }

 private:
  EFI_BOOT_SERVICES &boot_;
  EFI_TLS_PROTOCOL *tls_;
};

// The fixture supplies the certificate chain and the driver's steps but does not install the
// service. Each test calls Install itself before MakeChild, which lets the key log test install it
// with other options after a reboot.
class TlsProtocolTest : public host::FirmwareTest {
 protected:
  EFI_BOOT_SERVICES &boot() { return *BS; }

  // The binding is looked up anew on every call and not cached, so after Reboot and a new Install
  // the same helper finds the binding of the current boot.
  EFI_SERVICE_BINDING_PROTOCOL *Binding() {
    void *binding = nullptr;
    EXPECT_EQ(boot().LocateProtocol(&gEfiTlsServiceBindingProtocolGuid, nullptr, &binding), EFI_SUCCESS);
    return static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(binding);
  }

  // Plain copies of a handle and two interface pointers, with no ownership. Dropping a Child does
  // not destroy anything: either the test calls DestroyChild with the handle, or the child stays
  // until the firmware shuts down.
  struct Child {
    EFI_HANDLE handle = nullptr;
    EFI_TLS_PROTOCOL *tls = nullptr;
    EFI_TLS_CONFIGURATION_PROTOCOL *configuration = nullptr;
  };

  // TlsMakeChild's steps: CreateChild with a null handle, then both protocols
  // opened GET_PROTOCOL with the child as its own controller.
  Child MakeChild() {
    Child child;
    EXPECT_EQ(Binding()->CreateChild(Binding(), &child.handle), EFI_SUCCESS);
    // The firmware's core image stands in as the agent of the opens. With GET_PROTOCOL no matching
    // CloseProtocol is required, so a child can be destroyed without closing these first.
    const EFI_HANDLE agent = firmware().CoreImageHandle();
    EXPECT_EQ(boot().OpenProtocol(child.handle, &gEfiTlsProtocolGuid, reinterpret_cast<void **>(&child.tls), agent,
                                  child.handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
    EXPECT_EQ(boot().OpenProtocol(child.handle, &gEfiTlsConfigurationProtocolGuid,
                                  reinterpret_cast<void **>(&child.configuration), agent, child.handle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
    return child;
  }

  // TlsSetUpSession's calls, sized as the driver sizes them.
  void SetUpLikeTheDriver(const Child &child, const char *host, const TestCertificate *trusted) {
    UINT32 end = EfiTlsClient;
    EFI_TLS_VERIFY method = EFI_TLS_VERIFY_PEER;
    EFI_TLS_VERIFY_HOST verify_host{EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, const_cast<CHAR8 *>(host)};
    UINT32 state = EfiTlsSessionNotStarted;
    // The ASSERT macros return from this helper alone, not from the test that called it. They need
    // a void function, which is why the Child comes in as a parameter and no status goes out.
    ASSERT_EQ(child.tls->SetSessionData(child.tls, EfiTlsConnectionEnd, &end, 4), EFI_SUCCESS);
    ASSERT_EQ(child.tls->SetSessionData(child.tls, EfiTlsVerifyMethod, &method, 4), EFI_SUCCESS);
    // The 12 bytes are a 4-byte flags word and an 8-byte pointer with no padding between them. The
    // service refuses another size for this type, such as 4.
    ASSERT_EQ(child.tls->SetSessionData(child.tls, EfiTlsVerifyHost, &verify_host, 12), EFI_SUCCESS);
    ASSERT_EQ(child.tls->SetSessionData(child.tls, EfiTlsSessionState, &state, 4), EFI_SUCCESS);
    // Without a trusted certificate the session is still told to verify its peer, so its handshake
    // must fail. Tests pass null to get exactly that failure.
    if (trusted != nullptr) {
      // The DER bytes die at the end of this block, before any handshake, so the service has to
      // take what it needs during the SetData call.
      std::vector<uint8_t> der = trusted->Der();
      ASSERT_EQ(child.configuration->SetData(child.configuration, EfiTlsConfigDataTypeCACertificate, der.data(),
                                             der.size()),
                EFI_SUCCESS);
    }
  }

  void Install(const host::TlsServiceOptions &options = {}) {
    ASSERT_EQ(host::InstallTlsService(firmware(), options), EFI_SUCCESS);
  }

  // Servers are given pointers to the leaf and intermediate in here. As a fixture member the chain
  // outlives the servers made in the test bodies.
  TestChain chain_ = MakeServerChain(kHost);
};

TEST_F(TlsProtocolTest, ServiceBindingMakesAndRemovesChildren) {
  Install();
  // The second installation is refused while the first stays in use: the binding found next still
  // makes children.
  EXPECT_EQ(host::InstallTlsService(firmware()), EFI_ALREADY_STARTED);
  EFI_SERVICE_BINDING_PROTOCOL *binding = Binding();
  ASSERT_NE(binding, nullptr);

  Child first = MakeChild();
  Child second = MakeChild();
  EXPECT_NE(first.handle, second.handle);
  EXPECT_NE(first.tls, second.tls);
  EXPECT_EQ(firmware().protocols().Find(first.handle, gEfiTlsServiceBindingProtocolGuid), nullptr)
      << "children live on handles of their own";

  EXPECT_EQ(binding->DestroyChild(binding, first.handle), EFI_SUCCESS);
  EXPECT_FALSE(firmware().protocols().IsHandle(first.handle));
  // Once destroyed, the handle is no longer a TLS child, so it gets the same answer as the core
  // image handle below, which never was one. A null handle is told apart as EFI_INVALID_PARAMETER.
  EXPECT_EQ(binding->DestroyChild(binding, first.handle), EFI_UNSUPPORTED);
  EXPECT_EQ(binding->DestroyChild(binding, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(binding->DestroyChild(binding, firmware().CoreImageHandle()), EFI_UNSUPPORTED);
  EXPECT_EQ(binding->CreateChild(binding, nullptr), EFI_INVALID_PARAMETER);

  // The destroyed child's This is recognised as stale, not followed.
  UINT32 state = 0;
  UINTN size = sizeof state;
  // The call goes through the second child's function pointer with the first child's address as
  // This. Calling through first.tls would make the test itself read the destroyed interface before
  // the service could check anything.
  EXPECT_EQ(second.tls->GetSessionData(first.tls, EfiTlsSessionState, &state, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(second.configuration->SetData(first.configuration, EfiTlsConfigDataTypeCACertificate, &state, 4),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(second.tls->GetSessionData(second.tls, EfiTlsSessionState, &state, &size), EFI_SUCCESS);
  EXPECT_EQ(state, EfiTlsSessionNotStarted);
  // The second child is left for shutdown to remove.
}

class TlsProtocolVersionTest : public TlsProtocolTest, public testing::WithParamInterface<int> {};
// Each parameter limits the test server to one protocol version, and the generator turns it into
// the test name suffix Tls12 or Tls13.
INSTANTIATE_TEST_SUITE_P(Versions, TlsProtocolVersionTest, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto &info) { return info.param == TLS1_3_VERSION ? "Tls13" : "Tls12"; });

TEST_P(TlsProtocolVersionTest, DriverShapedSessionFromHandshakeToClose) {
  Install();
  Child child = MakeChild();
  SetUpLikeTheDriver(child, kHost, &chain_.root);
  const EFI_TLS_CIPHER ciphers[] = {{0x13, 0x02}, {0xC0, 0x2C}};  // AES-256-GCM of each version
  // The list has one suite usable in each version, so the negotiated suite is fixed by the
  // parameter: 0x1302 under TLS 1.3 and 0xC02C under TLS 1.2. The size is given in bytes, 4 for
  // the two entries.
  ASSERT_EQ(child.tls->SetSessionData(child.tls, EfiTlsCipherList, const_cast<EFI_TLS_CIPHER *>(ciphers),
                                      sizeof ciphers),
            EFI_SUCCESS);

  TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}, .version = GetParam()});
  EfiClient client(firmware(), child.tls);
  TlsLink link(client, server);
  ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring) << host::TlsFailure(child.tls);
  // The name was handed over only as the verify host, so this shows that the session also sends it
  // as the SNI name.
  EXPECT_EQ(server.server_name(), kHost);

  EFI_TLS_VERSION version{};
  UINTN size = sizeof version;
  ASSERT_EQ(child.tls->GetSessionData(child.tls, EfiTlsVersion, &version, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(version.Major, 3);
  // These are the protocol's own version numbers: TLS 1.2 is 3.3 and TLS 1.3 is 3.4.
  EXPECT_EQ(version.Minor, GetParam() == TLS1_3_VERSION ? 4 : 3);
  EFI_TLS_CIPHER negotiated{};
  size = sizeof negotiated;
  ASSERT_EQ(child.tls->GetSessionData(child.tls, EfiTlsCipherList, &negotiated, &size), EFI_SUCCESS);
  const uint16_t server_suite = SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(server.ssl()));
  // The shift binds tighter than the OR, so Data1 is the high byte: 0x13 and 0x02 give 0x1302, the
  // form in which OpenSSL reports the server's suite.
  EXPECT_EQ(negotiated.Data1 << 8 | negotiated.Data2, server_suite);
  EXPECT_EQ(negotiated.Data2, GetParam() == TLS1_3_VERSION ? 0x02 : 0x2C);

  EFI_STATUS status = EFI_ABORTED;
  // Takes in what the server sent right after the handshake, such as TLS 1.3 session tickets, so
  // that the later ReceiveAll returns the response alone. Status starts as EFI_ABORTED so that
  // success must have been written by the call.
  EXPECT_TRUE(link.ReceiveAll(&status).empty());
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_EQ(link.Send(Bytes("GET /boot.efi HTTP/1.1\r\nHost: www.example.test\r\n\r\n")), EFI_SUCCESS);
  EXPECT_EQ(server.received(), Bytes("GET /boot.efi HTTP/1.1\r\nHost: www.example.test\r\n\r\n"));
  server.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(link.ReceiveAll(&status), Bytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(status, EFI_SUCCESS);

  // TlsShutSession: Closing, then the close_notify from BuildResponsePacket.
  ASSERT_EQ(client.SetState(EfiTlsSessionClosing), EFI_SUCCESS);
  Record close;
  ASSERT_EQ(client.Respond({}, &close), EFI_SUCCESS);
  link.ToServer(close);
  EXPECT_TRUE(server.peer_closed());

  EXPECT_EQ(Binding()->DestroyChild(Binding(), child.handle), EFI_SUCCESS);
}

TEST_F(TlsProtocolTest, ProcessPacketOutputIsPoolMemoryAndFailuresLeaveNothing) {
  Install();
  Child child = MakeChild();
  SetUpLikeTheDriver(child, kHost, &chain_.root);
  TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}});
  EfiClient client(firmware(), child.tls);
  TlsLink link(client, server);
  ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring);

  // The baseline is taken after the handshake, when the session's lasting allocations exist, so a
  // difference later is a buffer that a refused or failed call left behind.
  const size_t live = firmware().pool().LiveCount();
  EFI_TLS_FRAGMENT_DATA fragment{0, nullptr};
  EFI_TLS_FRAGMENT_DATA *table = &fragment;
  UINT32 count = 1;
  EXPECT_EQ(child.tls->ProcessPacket(child.tls, nullptr, &count, EfiTlsEncrypt), EFI_INVALID_PARAMETER);
  EXPECT_EQ(child.tls->ProcessPacket(child.tls, &table, nullptr, EfiTlsEncrypt), EFI_INVALID_PARAMETER);
  count = 0;
  EXPECT_EQ(child.tls->ProcessPacket(child.tls, &table, &count, EfiTlsEncrypt), EFI_INVALID_PARAMETER);
  count = 1;
  // A length of 5 with a null buffer: the fragment itself is now inconsistent, while the table and
  // the count are valid.
  fragment.FragmentLength = 5;
  EXPECT_EQ(child.tls->ProcessPacket(child.tls, &table, &count, EfiTlsEncrypt), EFI_INVALID_PARAMETER);
  EXPECT_EQ(child.tls->ProcessPacket(child.tls, &table, &count, static_cast<EFI_TLS_CRYPT_MODE>(2)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(table, &fragment);
  EXPECT_EQ(firmware().pool().LiveCount(), live);

  // The pool refusing the output table: nothing is encrypted, so the next
  // record is still the first the server sees.
  firmware().pool().FailNth(2 + 1);  // after the client's own two allocations
  Record wire;
  // Crypt makes allocations one and two for its own data and table; the third is the service's and
  // fails. Crypt also checks that its table pointer and count came back unchanged.
  EXPECT_EQ(client.Encrypt(Bytes("never sent"), &wire), EFI_OUT_OF_RESOURCES);
  firmware().pool().StopFailing();
  // TLS protects each record with an implicit sequence number. Had the refused data been encrypted
  // and dropped, the client's counter would be one ahead and the server could not authenticate
  // this record.
  ASSERT_EQ(link.Send(Bytes("first")), EFI_SUCCESS);
  EXPECT_EQ(server.received(), Bytes("first"));
  EXPECT_EQ(firmware().pool().LiveCount(), live);
}

TEST_F(TlsProtocolTest, SessionDataSizesAndTypes) {
  Install();
  Child child = MakeChild();
  EFI_TLS_PROTOCOL *tls = child.tls;
  UINT32 word = 0;
  EFI_TLS_VERSION version{3, 3};
  EFI_TLS_RANDOM random{};
  // One valid suite is 2 bytes; passing it with size 3 below makes the size, not the suite, the
  // reason for the refusal.
  const EFI_TLS_CIPHER odd[] = {{0x13, 0x01}};

  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsConnectionEnd, &word, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsVerifyHost, &word, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsVersion, &version, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsCipherList, const_cast<EFI_TLS_CIPHER *>(odd), 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsSessionState, nullptr, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsSessionState, &word, 0), EFI_INVALID_PARAMETER);
  // The random and the key material come from the handshake and cannot be set. The size is right
  // here, so the refusal is about the type.
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsClientRandom, &random, sizeof random), EFI_ACCESS_DENIED);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsKeyMaterial, &random, sizeof random), EFI_ACCESS_DENIED);
  EXPECT_EQ(tls->SetSessionData(tls, static_cast<EFI_TLS_SESSION_DATA_TYPE>(99), &word, 4), EFI_UNSUPPORTED);
  const EFI_TLS_CIPHER unknown[] = {{0xFE, 0xFE}};
  // A correctly sized list naming no suite the service knows gets EFI_UNSUPPORTED, which sets it
  // apart from the malformed list above.
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsCipherList, const_cast<EFI_TLS_CIPHER *>(unknown), 2), EFI_UNSUPPORTED);
  EXPECT_EQ(tls->SetSessionData(tls, EfiTlsVersion, &version, 2), EFI_SUCCESS);

  // The UEFI size rule: a size query first, then the data.
  UINTN size = 0;
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsSessionState, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  // A null buffer is accepted only as a size query. Once the size given is large enough for the
  // data, the null pointer itself becomes the error.
  size = 4;
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsSessionState, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsSessionState, &word, nullptr), EFI_INVALID_PARAMETER);
  size = sizeof version;
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsVersion, &version, &size), EFI_NOT_READY) << "not negotiated yet";
  size = sizeof version;
  // Reading the cipher list gives the one negotiated suite, 2 bytes, so the version variable has
  // enough room to serve as the buffer.
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsCipherList, &version, &size), EFI_NOT_READY);
  size = sizeof random;
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsKeyMaterial, &random, &size), EFI_UNSUPPORTED);
  size = 12;
  EFI_TLS_VERIFY_HOST host{};
  EXPECT_EQ(tls->GetSessionData(tls, EfiTlsVerifyHost, &host, &size), EFI_NOT_FOUND);

  char name[] = "name.example.test";
  EFI_TLS_VERIFY_HOST set{EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, name};
  ASSERT_EQ(tls->SetSessionData(tls, EfiTlsVerifyHost, &set, 12), EFI_SUCCESS);
  std::memset(name, 0, sizeof name);  // the session keeps its own copy
  size = 12;
  ASSERT_EQ(tls->GetSessionData(tls, EfiTlsVerifyHost, &host, &size), EFI_SUCCESS);
  EXPECT_EQ(host.Flags, EFI_TLS_VERIFY_FLAG_NO_WILDCARDS);
  EXPECT_STREQ(host.HostName, "name.example.test");

  // BuildResponsePacket's argument rules.
  UINT8 byte = 0;
  UINT8 out[16];
  size = sizeof out;
  EXPECT_EQ(tls->BuildResponsePacket(tls, nullptr, 5, out, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->BuildResponsePacket(tls, &byte, 0, out, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->BuildResponsePacket(tls, nullptr, 0, out, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tls->BuildResponsePacket(tls, nullptr, 0, nullptr, &size), EFI_INVALID_PARAMETER);
  // The copy holds the same function pointers at another address. It is refused, so a This pointer
  // is not accepted merely because its contents look right.
  EFI_TLS_PROTOCOL foreign = *tls;
  EXPECT_EQ(tls->BuildResponsePacket(&foreign, nullptr, 0, out, &size), EFI_INVALID_PARAMETER);
}

TEST_F(TlsProtocolTest, RefusedCertificateChangesNothingAndTheVerdictIsKept) {
  Install();
  Child child = MakeChild();
  SetUpLikeTheDriver(child, kHost, nullptr);
  std::vector<uint8_t> garbage = chain_.root.Der();
  // The first half still begins like a certificate, but the length in its outer DER header runs
  // past the end of the buffer.
  garbage.resize(garbage.size() / 2);
  EXPECT_EQ(child.configuration->SetData(child.configuration, EfiTlsConfigDataTypeCACertificate, garbage.data(),
                                         garbage.size()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(child.configuration->SetData(child.configuration, EfiTlsConfigDataTypeCACertificate, nullptr, 10),
            EFI_INVALID_PARAMETER);
  std::vector<uint8_t> der = chain_.root.Der();
  EXPECT_EQ(child.configuration->SetData(child.configuration, EfiTlsConfigDataTypeHostPublicCert, der.data(),
                                         der.size()),
            EFI_UNSUPPORTED);

  {
    TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}});
    EfiClient client(firmware(), child.tls);
    TlsLink link(client, server);
    EXPECT_EQ(link.Handshake(), EfiTlsSessionError);
    EXPECT_EQ(host::TlsVerifyError(child.tls), "unable to get local issuer certificate");
  }
  // The child's own verdict goes with the child, so from here on the queries take the firmware and
  // read what the service kept.
  ASSERT_EQ(Binding()->DestroyChild(Binding(), child.handle), EFI_SUCCESS);
  EXPECT_EQ(host::TlsLastVerifyError(firmware()), "unable to get local issuer certificate");
  EXPECT_EQ(host::TlsLastFailure(firmware()), "certificate verify failed");
  // The chain stops at the intermediate, whose issuer (the root) is unknown:
  // that is the certificate a report must name, not the server's own.
  const host::TlsCertificateAtFault fault = host::TlsLastCertificateAtFault(firmware());
  // OpenSSL counts depth from the server's certificate: 0 is the leaf and 1 the intermediate whose
  // issuer was not found.
  EXPECT_EQ(fault.depth, 1);
  EXPECT_EQ(fault.subject, "CN=Tessaro Test Issuing CA " + std::string(kHost));
  EXPECT_EQ(fault.issuer, "CN=Tessaro Test Root " + std::string(kHost));

  // A later handshake that verifies replaces the verdict.
  Child good = MakeChild();
  SetUpLikeTheDriver(good, kHost, &chain_.root);
  TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}});
  EfiClient client(firmware(), good.tls);
  TlsLink link(client, server);
  EXPECT_EQ(link.Handshake(), EfiTlsSessionDataTransferring);
  EXPECT_EQ(host::TlsLastVerifyError(firmware()), "");
  // Depth -1 means that no certificate is at fault; 0 could not serve, being the server's own
  // certificate.
  EXPECT_EQ(host::TlsLastCertificateAtFault(firmware()).depth, -1);
}

// The service's counters let a tool tell, after the driver has dropped a
// child, what happened during one call: a handshake that began and never
// ended (the connection went under it), a failure since, and how the
// server's answer began.
TEST_F(TlsProtocolTest, ActivityCountsHandshakesFailuresAndTheFirstApplicationBytes) {
  Install();
  EXPECT_EQ(host::TlsActivityOf(firmware()).handshakes_begun, 0u);
  {
    Child child = MakeChild();
    SetUpLikeTheDriver(child, kHost, &chain_.root);
    TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}});
    EfiClient client(firmware(), child.tls);
    TlsLink link(client, server);
    ASSERT_EQ(link.Handshake(), EfiTlsSessionDataTransferring);
    EFI_STATUS status = EFI_ABORTED;
    link.ReceiveAll(&status);  // TLS 1.3 tickets: records without application data
    server.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The response is 17 bytes of status line, 19 of the length header and 2 of the blank line, 38
    // in all. The 5-byte record header is not part of the count.
    EXPECT_EQ(link.ReceiveAll(&status).size(), 38u);
    ASSERT_EQ(Binding()->DestroyChild(Binding(), child.handle), EFI_SUCCESS);
  }
  host::TlsActivity activity = host::TlsActivityOf(firmware());
  EXPECT_EQ(activity.handshakes_begun, 1u);
  EXPECT_EQ(activity.handshakes_ended, 1u);
  EXPECT_EQ(activity.failures, 0u);
  EXPECT_EQ(activity.plaintext_bytes_in, 38u);
  // The first 16 of the 38 bytes are kept. They end at the carriage return, because the line feed
  // is byte 17.
  EXPECT_EQ(host::TlsFirstPlaintext(firmware()), "HTTP/1.1 200 OK\r");

  {
    Child untrusting = MakeChild();
    SetUpLikeTheDriver(untrusting, kHost, nullptr);
    TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}});
    EfiClient client(firmware(), untrusting.tls);
    TlsLink link(client, server);
    EXPECT_EQ(link.Handshake(), EfiTlsSessionError);
    ASSERT_EQ(Binding()->DestroyChild(Binding(), untrusting.handle), EFI_SUCCESS);
  }
  activity = host::TlsActivityOf(firmware());
  EXPECT_EQ(activity.handshakes_begun, 2u);
  // A handshake that fails still counts as ended, and adds one to failures. Begun minus ended
  // therefore counts just the handshakes cut off without an outcome: 0 here, and 3 - 2 = 1 after
  // the abandoned child below.
  EXPECT_EQ(activity.handshakes_ended, 2u);
  EXPECT_EQ(activity.failures, 1u);
  EXPECT_EQ(host::TlsFirstPlaintext(firmware()), "") << "a new session forgets the old one's bytes";

  // The ClientHello goes out and nothing comes back: begun, never ended.
  Child abandoned = MakeChild();
  SetUpLikeTheDriver(abandoned, kHost, &chain_.root);
  EfiClient client(firmware(), abandoned.tls);
  Record hello;
  ASSERT_EQ(client.Respond({}, &hello), EFI_SUCCESS);
  EXPECT_FALSE(hello.empty());
  ASSERT_EQ(Binding()->DestroyChild(Binding(), abandoned.handle), EFI_SUCCESS);
  activity = host::TlsActivityOf(firmware());
  EXPECT_EQ(activity.handshakes_begun, 3u);
  EXPECT_EQ(activity.handshakes_ended, 2u);
  EXPECT_EQ(activity.failures, 1u);
}

// The process id keeps test processes running at the same time apart, and the name keeps the two
// files of one test apart, as in tessaro-asked-1234.keys.
std::filesystem::path KeyLogPath(const char *name) {
  return std::filesystem::temp_directory_path() /
         ("tessaro-" + std::string(name) + "-" + std::to_string(::getpid()) + ".keys");
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(TlsProtocolTest, KeyLogOnlyWhenTheHostAsks) {
  const std::filesystem::path unasked = KeyLogPath("unasked");
  const std::filesystem::path asked = KeyLogPath("asked");
  // A file left by an earlier process with the same id would make the existence check below fail,
  // or supply log text this run did not write.
  std::filesystem::remove(unasked);
  std::filesystem::remove(asked);
  // The environment variable other TLS programs honour must not turn it on.
  ::setenv("SSLKEYLOGFILE", unasked.c_str(), 1);

  auto handshake = [this] {
    Child child = MakeChild();
    SetUpLikeTheDriver(child, kHost, &chain_.root);
    TlsTestServer server({.certificate = &chain_.leaf, .chain = {&chain_.intermediate}});
    EfiClient client(firmware(), child.tls);
    TlsLink link(client, server);
    EXPECT_EQ(link.Handshake(), EfiTlsSessionDataTransferring);
  };

  Install();
  handshake();
  EXPECT_FALSE(std::filesystem::exists(unasked));

  // A second boot, with a key log.
  Reboot();
  Install({.key_log_path = asked.string()});
  handshake();
  const std::string log = ReadFile(asked);
  // This label belongs to TLS 1.3, so the check depends on the server, given no version option,
  // settling on TLS 1.3.
  EXPECT_NE(log.find("CLIENT_HANDSHAKE_TRAFFIC_SECRET "), std::string::npos) << log;
  // The logged secrets can decrypt the recorded session, so the file must not be readable by other
  // users. The mask leaves just that bit to compare.
  EXPECT_EQ(std::filesystem::status(asked).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);

  ::unsetenv("SSLKEYLOGFILE");
  std::filesystem::remove(unasked);
  std::filesystem::remove(asked);
}

}  // namespace
}  // namespace tessaro::test
