/*
 * Passes records between a client under test and the OpenSSL server with no transport in between.
 * Client output goes through ToServer, which pumps the server at once and queues its reply.
 * Handshake and ReceiveAll take from that queue one record at a time, so a reply caused by one
 * record is queued before the next is taken.
 */
#include "support/tls_link.h"

#include <cstring>

namespace tessaro::test {

std::vector<uint8_t> DriverPlaintextRecord(const std::vector<uint8_t> &data) {
  std::vector<uint8_t> record(5 + data.size());
  record[0] = 0x17;
  const uint16_t length = static_cast<uint16_t>(data.size());
  std::memcpy(record.data() + 3, &length, sizeof length);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!data.empty()) std::memcpy(record.data() + 5, data.data(), data.size());
  return record;
}

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void TlsLink::CollectFromServer() {
  for (Record &record : server_.TakeRecords()) to_client_.push_back(std::move(record));
}

void TlsLink::ToServer(const Record &bytes) {
  server_.Receive(bytes);
  server_.Pump();
  CollectFromServer();
}

EFI_TLS_SESSION_STATE TlsLink::Handshake() {
  Record output;
  // An empty input record makes the client produce its first flight.
  if (client_.Respond({}, &output) != EFI_SUCCESS) return client_.State();
  ToServer(output);
  // Records still queued when the client leaves the handshaking state stay there for ReceiveAll,
  // for example session tickets sent after the handshake.
  while (client_.State() == EfiTlsSessionHandShaking && !to_client_.empty()) {
    const Record record = std::move(to_client_.front());
    to_client_.pop_front();
    if (client_.Respond(record, &output) != EFI_SUCCESS) break;
    if (!output.empty()) ToServer(output);
  }
  return client_.State();
}

std::vector<uint8_t> TlsLink::ReceiveAll(EFI_STATUS *status) {
  std::vector<uint8_t> data;
  *status = EFI_SUCCESS;
  CollectFromServer();
  while (!to_client_.empty() && *status == EFI_SUCCESS) {
    const Record record = std::move(to_client_.front());
    to_client_.pop_front();
    // Content type 23 is application data; other types go to Respond, whose output may in turn
    // make the server queue more records for this same loop.
    if (RecordType(record) == 23) {
      std::vector<uint8_t> plaintext;
      Record header;
      *status = client_.Decrypt(record, &plaintext, &header);
      data.insert(data.end(), plaintext.begin(), plaintext.end());
    } else {
      Record output;
      *status = client_.Respond(record, &output);
      if (!output.empty()) ToServer(output);
    }
  }
  return data;
}

EFI_STATUS TlsLink::Send(const std::vector<uint8_t> &data) {
  Record wire;
  const EFI_STATUS status = client_.Encrypt(data, &wire);
  if (status == EFI_SUCCESS) ToServer(wire);
  return status;
}

}  // namespace tessaro::test
