/*
 * Two destinations for body bytes: one buffers them for a file or standard output, the other
 * counts them and computes their SHA-256. A caller can receive straight into the span from Room
 * and pass those bytes to Write, which then needs no copy from elsewhere. The file is opened by
 * the first Write, or by Finish when the body was empty. Finish has to come last: it drains the
 * buffer, and later writes to the file sink fail.
 */
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessaro::fetch {

FileSink::FileSink(std::string path) : path_(std::move(path)) {
  name_ = path_.empty() || path_ == "-" ? "standard output" : path_;
}

FileSink::~FileSink() {
  // Bytes still in the buffer are dropped here; only Finish writes them out.
  if (owns_fd_ && fd_ >= 0) close(fd_);
}

bool FileSink::Open() {
  if (path_.empty() || path_ == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    // O_TRUNC empties an existing file, so it keeps its content until this call.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return false;
    }
    owns_fd_ = true;
  }
  buffer_.resize(kBufferSize);
  return true;
}

bool FileSink::Drain(const std::uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return false;
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::span<std::uint8_t> FileSink::Room() {
  // Before the first byte there is no file and no buffer (see Open).
  if (fd_ < 0) return {};
  // Draining early keeps the caller from getting a uselessly small span. An empty span means not
  // open yet or a failed write.
  if (buffer_.size() - used_ < kMinimumRoom) {
    if (!Drain(buffer_.data(), used_)) return {};
    used_ = 0;
  }
  return std::span<std::uint8_t>(buffer_).subspan(used_);
}

bool FileSink::Write(const std::uint8_t *data, std::size_t size) {
  if (fd_ < 0 && (finished_ || !Open())) return false;
  written_ += size;
  // Bytes received into Room() are in place already; a chunked body leaves
  // gaps (the chunk lines) between its pieces there, closed by a move.
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto room = reinterpret_cast<std::uintptr_t>(buffer_.data() + used_);
  const auto end = reinterpret_cast<std::uintptr_t>(buffer_.data() + buffer_.size());
  // With used_ at 100 and a piece received at 108 behind a chunk line, the piece moves down 8
  // bytes; memmove is needed because the ranges may overlap.
  if (at >= room && at < end && size <= end - at) {
    if (at != room) std::memmove(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
  }
  if (used_ + size > buffer_.size()) {
    // Older bytes must go out first to keep the order.
    if (!Drain(buffer_.data(), used_)) return false;
    used_ = 0;
    // A piece as large as the buffer goes out directly rather than through it.
    if (size >= buffer_.size()) return Drain(data, size);
  }
  std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
  return true;
}

bool FileSink::Finish() {
  if (finished_) return error_.empty();
  if (fd_ < 0 && !Open()) return false;
  return Close();
}

bool FileSink::Close() {
  if (fd_ < 0) return error_.empty();
  bool ok = Drain(buffer_.data(), used_);
  used_ = 0;
  // Standard output is not ours to close, so it is only drained.
  if (owns_fd_) {
    if (close(fd_) != 0 && ok) {
      error_ = std::strerror(errno);
      ok = false;
    }
    owns_fd_ = false;
  }
  fd_ = -1;
  finished_ = true;
  return ok;
}

DigestSink::DigestSink() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }

DigestSink::~DigestSink() { EVP_MD_CTX_free(context_); }

bool DigestSink::Write(const std::uint8_t *data, std::size_t size) {
  bytes_ += size;
  return EVP_DigestUpdate(context_, data, size) == 1;
}

bool DigestSink::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising ends the context's use, so no Write may follow.
  if (EVP_DigestFinal_ex(context_, digest, &length) != 1) return false;
  hex_.clear();
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex_ += byte;
  }
  return true;
}

}  // namespace tessaro::fetch
