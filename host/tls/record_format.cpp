/*
 * Reads a table of fragments as one stream of bytes. The public reads check Remaining before
 * Advance moves anything, so a failed read leaves the position alone. After each step SkipEmpty
 * leaves the cursor on an unread byte or at the end of the table.
 */
#include "host/tls/record_format.h"

#include <algorithm>

namespace tessaro::host::tls {

size_t FragmentCursor::Remaining() const {
  size_t remaining = 0;
  for (size_t i = index_; i < views_.size(); ++i) remaining += views_[i].size() - (i == index_ ? offset_ : 0);
  return remaining;
}

void FragmentCursor::SkipEmpty() {
  while (index_ < views_.size() && offset_ == views_[index_].size()) {
    ++index_;
    offset_ = 0;
  }
}

void FragmentCursor::Advance(size_t size, uint8_t *copy_to) {
  while (size > 0) {
    // No bounds check here: callers must have made sure that enough bytes remain.
    const ByteView view = views_[index_];
    const size_t n = std::min(size, view.size() - offset_);
    if (copy_to != nullptr) {
      std::memcpy(copy_to, view.data() + offset_, n);
      copy_to += n;
    }
    offset_ += n;
    size -= n;
    SkipEmpty();
  }
}

bool FragmentCursor::Read(uint8_t *out, size_t size) {
  if (Remaining() < size) return false;
  Advance(size, out);
  return true;
}

std::optional<ByteView> FragmentCursor::Take(size_t size, std::vector<uint8_t> &scratch) {
  if (Remaining() < size) return std::nullopt;
  // Must come before the table access below, since at the end index_ is no longer a valid index.
  if (size == 0) return ByteView{};
  const ByteView view = views_[index_];
  if (view.size() - offset_ >= size) {
    const ByteView piece = view.subspan(offset_, size);
    Advance(size, nullptr);
    return piece;
  }
  // With 3 bytes left in this fragment and size 5, Advance copies 3, then 2 from what follows. The
  // result lasts only until scratch is next changed.
  scratch.resize(size);
  Advance(size, scratch.data());
  return ByteView(scratch.data(), size);
}

bool FragmentCursor::Skip(size_t size) {
  if (Remaining() < size) return false;
  Advance(size, nullptr);
  return true;
}

std::optional<PlaintextHeader> ReadPlaintextHeader(FragmentCursor &cursor) {
  uint8_t bytes[kRecordHeaderSize];
  if (!cursor.Read(bytes, sizeof bytes)) return std::nullopt;
  PlaintextHeader header{bytes[0], 0};
  std::memcpy(&header.length, bytes + 3, sizeof header.length);
  return header;
}

}  // namespace tessaro::host::tls
