// The host TLS session engine behind the RecordClient calls, with its output
// buffers taken from a counting heap so that tests see every buffer returned.
#pragma once

#include <memory>

#include "host/tls/tls_session.h"
#include "support/tls_link.h"

namespace tessaro::test {

class CountingAllocator : public host::tls::OutputAllocator {
 public:
  void *Allocate(size_t size) override;
  void Release(void *buffer) override;
  // Buffers handed out and not yet released.
  int outstanding() const { return outstanding_; }
  // Makes the next `count` allocations fail.
  void FailNext(int count) { fail_next_ = count; }

 private:
  int outstanding_ = 0;
  int fail_next_ = 0;
};

class EngineClient : public RecordClient {
 public:
  EngineClient();
  host::tls::TlsSession &session() { return *session_; }
  void ReplaceSession(std::unique_ptr<host::tls::TlsSession> session) { session_ = std::move(session); }
  CountingAllocator &allocator() { return allocator_; }

  EFI_STATUS Respond(const Record &record, Record *output) override;
  EFI_STATUS Encrypt(const std::vector<uint8_t> &data, Record *wire) override;
  EFI_STATUS Decrypt(const Record &wire, std::vector<uint8_t> *plaintext, Record *header) override;
  EFI_TLS_SESSION_STATE State() override { return session_->state(); }
  EFI_STATUS SetState(EFI_TLS_SESSION_STATE state) override { return session_->SetState(state); }

  // The raw engine calls over a fragment table, output copied and released.
  EFI_STATUS EncryptFragments(std::span<const host::tls::ByteView> fragments, Record *wire);
  EFI_STATUS DecryptFragments(std::span<const host::tls::ByteView> fragments, Record *plaintext_records);

 private:
  CountingAllocator allocator_;
  std::unique_ptr<host::tls::TlsSession> session_;
};

}  // namespace tessaro::test
