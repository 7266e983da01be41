// The byte path between one OpenSSL session and the firmware caller that feeds
// it records and collects what it must send.
//
// OpenSSL reads straight out of the caller's buffers while a call lasts (no
// copy into a memory BIO first); bytes it has not consumed by the end of the
// call are carried over. What OpenSSL writes lands in an output target the
// caller lends (a pool buffer that goes back to the driver), and only what does
// not fit there, or what is written outside such a loan (handshake flights,
// alerts, replies to post-handshake messages), waits in the outbox. Both
// buffers keep their capacity, so steady traffic allocates nothing here.
#pragma once

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaro::host::tls {

using ByteView = std::span<const uint8_t>;

class RecordChannel {
 public:
  RecordChannel() = default;
  RecordChannel(const RecordChannel &) = delete;
  RecordChannel &operator=(const RecordChannel &) = delete;

  // A new BIO reading and writing through this channel, for SSL_set_bio,
  // which takes ownership of it. The channel must outlive the BIO. Null when
  // OpenSSL cannot allocate one.
  BIO *NewBio();

  // Lends the caller's bytes for the duration of one call. OpenSSL reads
  // carried-over bytes first, then `views` in order.
  void LendInput(std::span<const ByteView> views);
  // Ends the loan: whatever OpenSSL left unread is copied into the carry.
  void EndInputLoan();
  // True when OpenSSL has read every carried-over and lent byte.
  bool InputDrained() const { return PendingInput() == 0; }
  // Forgets every buffered input byte (a new session starts clean).
  void DiscardInput();

  // Lends `capacity` bytes at `target` for what OpenSSL writes next; bytes
  // beyond the capacity go to the outbox. Returns the bytes written into the
  // target when the loan ends.
  void LendOutput(uint8_t *target, size_t capacity);
  size_t EndOutputLoan();

  std::vector<uint8_t> &outbox() { return outbox_; }

 private:
  static int Read(BIO *bio, char *data, size_t size, size_t *read);
  static int Write(BIO *bio, const char *data, size_t size, size_t *written);
  static long Control(BIO *bio, int command, long number, void *pointer);

  size_t ReadInto(uint8_t *data, size_t size);
  void WriteFrom(const uint8_t *data, size_t size);
  size_t PendingInput() const;

  // Carried-over input: bytes [carry_offset_, end) are still unread.
  std::vector<uint8_t> carry_;
  size_t carry_offset_ = 0;
  // Lent input: views_[view_index_] from view_offset_ on is unread.
  std::span<const ByteView> views_;
  size_t view_index_ = 0;
  size_t view_offset_ = 0;
  // Lent output target.
  uint8_t *target_ = nullptr;
  size_t target_capacity_ = 0;
  size_t target_used_ = 0;
  std::vector<uint8_t> outbox_;
};

}  // namespace tessaro::host::tls
