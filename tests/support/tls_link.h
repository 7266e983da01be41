// A TLS client under test joined to a TlsTestServer, moved record by record
// the way the HTTPS driver moves them: the client's output goes to the server
// whole, and the server's records reach the client one at a time, alerts and
// handshake records through BuildResponsePacket, application data through
// decryption.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "efi/efi_tls.h"
#include "support/tls_test_server.h"

namespace tessaro::test {

// The four calls the driver makes, however the client under test is reached.
class RecordClient {
 public:
  virtual ~RecordClient() = default;
  // BuildResponsePacket with the driver's buffer rule (2048 bytes, grown
  // once when EFI_BUFFER_TOO_SMALL says so). `record` empty: no input.
  virtual EFI_STATUS Respond(const Record &record, Record *output) = 0;
  // ProcessPacket on one plaintext record built as the driver builds it
  // (type 23, version bytes 0, native length).
  virtual EFI_STATUS Encrypt(const std::vector<uint8_t> &data, Record *wire) = 0;
  // ProcessPacket on one wire record; `plaintext` is the record's data after
  // its header, `header` the whole 5-byte header returned.
  virtual EFI_STATUS Decrypt(const Record &wire, std::vector<uint8_t> *plaintext, Record *header) = 0;
  virtual EFI_TLS_SESSION_STATE State() = 0;
  virtual EFI_STATUS SetState(EFI_TLS_SESSION_STATE state) = 0;
};

// Builds a plaintext record as the driver does: 0x17, the two version bytes
// it never assigns (zero), the length in native byte order, the data.
std::vector<uint8_t> DriverPlaintextRecord(const std::vector<uint8_t> &data);

std::vector<uint8_t> Bytes(const std::string &text);

class TlsLink {
 public:
  TlsLink(RecordClient &client, TlsTestServer &server) : client_(client), server_(server) {}

  // ClientHello, then the server's records one by one until the client leaves
  // EfiTlsSessionHandShaking (or the server has nothing more to say). Every
  // output of the client reaches the server. Returns the client's state.
  EFI_TLS_SESSION_STATE Handshake();

  // Collects what the server has written since into the queue for the client.
  void CollectFromServer();
  std::deque<Record> &to_client() { return to_client_; }

  // Hands client output to the server and lets it run.
  void ToServer(const Record &bytes);

  // Delivers queued server records to the client, as the driver's receive
  // path does, and returns the application data of every record; stops at
  // the first error status, which it stores in `status`.
  std::vector<uint8_t> ReceiveAll(EFI_STATUS *status);

  // Encrypts `data` through the client and hands it to the server.
  EFI_STATUS Send(const std::vector<uint8_t> &data);

 private:
  RecordClient &client_;
  TlsTestServer &server_;
  std::deque<Record> to_client_;
};

}  // namespace tessaro::test
