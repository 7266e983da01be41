#include "host/tls/record_channel.h"

#include <algorithm>
#include <cstring>

namespace tessaro::host::tls {
namespace {

// One method table for every channel BIO of the process, made on first use and
// kept to the end (OpenSSL keeps pointers to it in every BIO made from it).
const BIO_METHOD *ChannelMethod(int (*read)(BIO *, char *, size_t, size_t *),
                                int (*write)(BIO *, const char *, size_t, size_t *),
                                long (*control)(BIO *, int, long, void *)) {
  static BIO_METHOD *const method = [&] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessaro record channel");
    if (m != nullptr) {
      BIO_meth_set_read_ex(m, read);
      BIO_meth_set_write_ex(m, write);
      BIO_meth_set_ctrl(m, control);
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO *RecordChannel::NewBio() {
  const BIO_METHOD *method = ChannelMethod(&RecordChannel::Read, &RecordChannel::Write, &RecordChannel::Control);
  BIO *bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio != nullptr) {
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
  }
  return bio;
}

void RecordChannel::LendInput(std::span<const ByteView> views) {
  views_ = views;
  view_index_ = 0;
  view_offset_ = 0;
}

void RecordChannel::EndInputLoan() {
  // Compact first so that the carry only ever holds unread bytes and does not
  // creep forward through its capacity.
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(carry_offset_));
  carry_offset_ = 0;
  for (; view_index_ < views_.size(); ++view_index_, view_offset_ = 0) {
    const ByteView rest = views_[view_index_].subspan(view_offset_);
    carry_.insert(carry_.end(), rest.begin(), rest.end());
  }
  views_ = {};
  view_index_ = 0;
  view_offset_ = 0;
}

void RecordChannel::DiscardInput() {
  carry_.clear();
  carry_offset_ = 0;
  views_ = {};
  view_index_ = 0;
  view_offset_ = 0;
}

void RecordChannel::LendOutput(uint8_t *target, size_t capacity) {
  target_ = target;
  target_capacity_ = capacity;
  target_used_ = 0;
}

size_t RecordChannel::EndOutputLoan() {
  const size_t used = target_used_;
  target_ = nullptr;
  target_capacity_ = 0;
  target_used_ = 0;
  return used;
}

size_t RecordChannel::PendingInput() const {
  size_t pending = carry_.size() - carry_offset_;
  for (size_t i = view_index_; i < views_.size(); ++i) {
    pending += views_[i].size() - (i == view_index_ ? view_offset_ : 0);
  }
  return pending;
}

size_t RecordChannel::ReadInto(uint8_t *data, size_t size) {
  size_t done = 0;
  if (carry_offset_ < carry_.size()) {
    const size_t n = std::min(size, carry_.size() - carry_offset_);
    std::memcpy(data, carry_.data() + carry_offset_, n);
    carry_offset_ += n;
    done += n;
  }
  while (done < size && view_index_ < views_.size()) {
    const ByteView view = views_[view_index_];
    const size_t n = std::min(size - done, view.size() - view_offset_);
    if (n > 0) std::memcpy(data + done, view.data() + view_offset_, n);
    done += n;
    view_offset_ += n;
    if (view_offset_ == view.size()) {
      ++view_index_;
      view_offset_ = 0;
    }
  }
  return done;
}

void RecordChannel::WriteFrom(const uint8_t *data, size_t size) {
  const size_t room = target_capacity_ - target_used_;
  // Once anything has overflowed into the outbox, later bytes must follow it
  // there to keep their order.
  const size_t direct = outbox_.empty() ? std::min(room, size) : 0;
  if (direct > 0) {
    std::memcpy(target_ + target_used_, data, direct);
    target_used_ += direct;
  }
  outbox_.insert(outbox_.end(), data + direct, data + size);
}

int RecordChannel::Read(BIO *bio, char *data, size_t size, size_t *read) {
  auto *channel = static_cast<RecordChannel *>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *read = channel->ReadInto(reinterpret_cast<uint8_t *>(data), size);
  if (*read == 0) {
    // Not the end of the stream: the next record simply has not arrived yet.
    BIO_set_retry_read(bio);
    return 0;
  }
  return 1;
}

int RecordChannel::Write(BIO *bio, const char *data, size_t size, size_t *written) {
  auto *channel = static_cast<RecordChannel *>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  channel->WriteFrom(reinterpret_cast<const uint8_t *>(data), size);
  *written = size;
  return 1;
}

long RecordChannel::Control(BIO *bio, int command, long, void *) {
  auto *channel = static_cast<RecordChannel *>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(channel->PendingInput());
    default:
      return 0;
  }
}

}  // namespace tessaro::host::tls
