/*
 * Adapts the TLS session engine to the RecordClient calls. Encrypt and Decrypt wrap their input as
 * a single fragment and go through the fragment calls, which copy the engine's output into the
 * caller's vector and then return the buffer to the counting allocator. Respond uses a local
 * buffer instead, so it leaves the allocator's count alone.
 */
#include "support/tls_engine_client.h"

#include <cstdlib>
#include <cstring>

namespace tessaro::test {

void *CountingAllocator::Allocate(size_t size) {
  // An injected failure uses up one count and leaves outstanding_ unchanged, since no buffer was
  // handed out.
  if (fail_next_ > 0) {
    --fail_next_;
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure, so at least one byte is requested.
  void *buffer = std::malloc(size == 0 ? 1 : size);
  if (buffer != nullptr) ++outstanding_;
  return buffer;
}

void CountingAllocator::Release(void *buffer) {
  if (buffer == nullptr) return;
  --outstanding_;
  std::free(buffer);
}

EngineClient::EngineClient() : session_(host::tls::TlsSession::Create()) {}

EFI_STATUS EngineClient::Respond(const Record &record, Record *output) {
  std::vector<uint8_t> buffer(2048);
  size_t size = buffer.size();
  EFI_STATUS status = session_->BuildResponse(record, buffer.data(), &size);
  if (status == EFI_BUFFER_TOO_SMALL) {
    // The first call stored the needed size in `size`; the retry happens once, and a second error
    // is returned with an empty output.
    buffer.assign(size, 0);
    status = session_->BuildResponse(record, buffer.data(), &size);
  }
  output->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(status == EFI_SUCCESS ? size : 0));
  return status;
}

EFI_STATUS EngineClient::EncryptFragments(std::span<const host::tls::ByteView> fragments, Record *wire) {
  host::tls::OutputBuffer out;
  const EFI_STATUS status = session_->Encrypt(fragments, allocator_, &out);
  wire->assign(out.data, out.data + out.size);
  // Must follow the copy above, which reads from this buffer.
  allocator_.Release(out.data);
  return status;
}

EFI_STATUS EngineClient::DecryptFragments(std::span<const host::tls::ByteView> fragments, Record *plaintext_records) {
  host::tls::OutputBuffer out;
  const EFI_STATUS status = session_->Decrypt(fragments, allocator_, &out);
  plaintext_records->assign(out.data, out.data + out.size);
  allocator_.Release(out.data);
  return status;
}

EFI_STATUS EngineClient::Encrypt(const std::vector<uint8_t> &data, Record *wire) {
  const std::vector<uint8_t> record = DriverPlaintextRecord(data);
  const host::tls::ByteView fragments[1] = {record};
  return EncryptFragments(fragments, wire);
}

EFI_STATUS EngineClient::Decrypt(const Record &wire, std::vector<uint8_t> *plaintext, Record *header) {
  const host::tls::ByteView fragments[1] = {wire};
  Record records;
  const EFI_STATUS status = DecryptFragments(fragments, &records);
  plaintext->clear();
  header->clear();
  if (status == EFI_SUCCESS && records.size() >= 5) {
    uint16_t length = 0;
    // The engine's plaintext header holds its length in native byte order, so it is copied rather
    // than assembled from big-endian bytes. The min below keeps a length beyond the output from
    // reading past its end.
    std::memcpy(&length, records.data() + 3, sizeof length);
    header->assign(records.begin(), records.begin() + 5);
    plaintext->assign(records.begin() + 5, records.begin() + 5 + std::min<size_t>(length, records.size() - 5));
  }
  return status;
}

}  // namespace tessaro::test
