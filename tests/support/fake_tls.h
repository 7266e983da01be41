// A scripted EFI_TLS_PROTOCOL and EFI_TLS_CONFIGURATION_PROTOCOL for tests of
// the driver's TLS record layer, where the layer's own behaviour is the point
// and real cryptography would only hide it.
//
//   tessaro::testing::FakeTls tls;
//   instance->TlsInterface = tls.Protocol();
//   tls.build_answers.push_back({.output = "\x16\x03\x01..."});   // ClientHello
//   tls.build_answers.push_back({.state_after = EfiTlsSessionDataTransferring});
//
// Encryption and decryption default to a null cipher over the wire format:
// Encrypt turns each plaintext record (native-order length) into a wire
// record (0x17 0x03 0x03, big-endian length, the same bytes); Decrypt does
// the reverse. Output buffers come from the pool of the current firmware, as
// the driver frees them with FreePool.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_tls.h"

namespace tessaro::testing {

class FakeTls {
 public:
  FakeTls();
  FakeTls(const FakeTls &) = delete;
  FakeTls &operator=(const FakeTls &) = delete;

  EFI_TLS_PROTOCOL *Protocol() { return &tables_.tls; }
  EFI_TLS_CONFIGURATION_PROTOCOL *Configuration() { return &tables_.configuration; }

  // ---- behaviour ----

  // One answer of BuildResponsePacket, used by the next call whose buffer is
  // large enough (a smaller buffer gets EFI_BUFFER_TOO_SMALL and the size,
  // and the answer waits). With none left the answer is success and nothing.
  struct BuildAnswer {
    EFI_STATUS status = EFI_SUCCESS;
    std::string output;
    std::optional<UINT32> state_after;  // the session state from then on
  };
  std::deque<BuildAnswer> build_answers;
  // Every call asks for one byte more than it was given.
  bool build_always_too_small = false;

  // Replaces the null cipher: the input bytes and the mode in, the output
  // fragments (each becomes one pool buffer) and the status out.
  using Processor = std::function<EFI_STATUS(EFI_TLS_CRYPT_MODE, const std::string &, std::vector<std::string> *)>;
  Processor process;

  // The session state GetSessionData reports; SetSessionData(EfiTlsSessionState) sets it.
  UINT32 state = EfiTlsSessionNotStarted;
  // What GetSessionData(EfiTlsSessionState) claims to need first; a larger
  // value makes it answer EFI_BUFFER_TOO_SMALL once per call.
  UINTN state_size = sizeof(UINT32);

  // Statuses to fail with, by session data type or on the n-th SetData (from 1).
  std::function<EFI_STATUS(EFI_TLS_SESSION_DATA_TYPE)> set_session_status;
  size_t fail_set_data_at = 0;
  EFI_STATUS set_data_status = EFI_DEVICE_ERROR;

  // ---- what the driver did ----

  struct SessionData {
    EFI_TLS_SESSION_DATA_TYPE type;
    std::string data;
  };
  std::vector<SessionData> session_data;              // every SetSessionData, in order
  std::vector<std::string> build_inputs;              // every BuildResponsePacket input, "" for none
  size_t build_calls = 0;                             // including the EFI_BUFFER_TOO_SMALL ones
  std::vector<UINTN> build_buffer_sizes;              // the buffer size of each call
  std::vector<std::pair<EFI_TLS_CRYPT_MODE, std::string>> processed;  // every ProcessPacket input
  std::vector<std::string> ca_certificates;           // every SetData of a CA certificate

  // The null cipher, usable from a custom Processor.
  static std::string WireRecord(const std::string &plaintext_record);
  static std::string PlainRecord(const std::string &wire_record);

 private:
  static FakeTls *Of(EFI_TLS_PROTOCOL *tls);
  static FakeTls *Of(EFI_TLS_CONFIGURATION_PROTOCOL *configuration);
  static EFI_STATUS EFIAPI SetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                          UINTN DataSize);
  static EFI_STATUS EFIAPI GetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                          UINTN *DataSize);
  static EFI_STATUS EFIAPI BuildResponsePacket(EFI_TLS_PROTOCOL *This, UINT8 *RequestBuffer, UINTN RequestSize,
                                               UINT8 *Buffer, UINTN *BufferSize);
  static EFI_STATUS EFIAPI ProcessPacket(EFI_TLS_PROTOCOL *This, EFI_TLS_FRAGMENT_DATA **FragmentTable,
                                         UINT32 *FragmentCount, EFI_TLS_CRYPT_MODE CryptMode);
  static EFI_STATUS EFIAPI SetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE DataType,
                                   VOID *Data, UINTN DataSize);
  static EFI_STATUS EFIAPI GetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE DataType,
                                   VOID *Data, UINTN *DataSize);

  struct Tables {
    EFI_TLS_PROTOCOL tls;
    EFI_TLS_CONFIGURATION_PROTOCOL configuration;
    FakeTls *owner;
  } tables_;
  size_t set_data_calls_ = 0;
};

// The bytes of a wire record: content type, version 3.3, big-endian length.
std::string TlsRecord(uint8_t type, const std::string &body, uint8_t major = 3, uint8_t minor = 3);

}  // namespace tessaro::testing
