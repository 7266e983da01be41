// Where a body goes: a file or standard output through one large buffer (a
// 64 MiB body is a few hundred write calls, not thousands), or a SHA-256
// digest for the demo's checks.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaro::fetch {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // False on a write error (see Error).
  virtual bool Write(const std::uint8_t *data, std::size_t size) = 0;
  virtual bool Finish() = 0;
  // Where the next body bytes may be received in place, so that Write of
  // bytes lying at its start costs no copy; empty when the sink has no
  // such room (or cannot make it, see Error).
  virtual std::span<std::uint8_t> Room() { return {}; }
  virtual std::string Error() const { return ""; }
  // For messages: the file name, "standard output", ...
  virtual std::string Name() const { return "output"; }
};

class FileSink : public BodySink {
 public:
  // The driver's Response writes body bytes straight into the buffer (see
  // Room), so it is the only place they pass through here; small enough to
  // stay in the processor's second-level cache until write(2) takes it.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // Room offered is never less than two TLS records' plaintext, so that a
  // Response is rarely cut short by the end of the buffer.
  static constexpr std::size_t kMinimumRoom = 32 * 1024;

  // "" or "-": standard output. The file is created (truncated) by Open,
  // which the first Write calls: a transfer that fails before its first
  // body byte leaves no file behind, as curl leaves none.
  explicit FileSink(std::string path);
  ~FileSink() override;
  bool Open();
  bool Write(const std::uint8_t *data, std::size_t size) override;
  // The body is complete: the file is created when no byte came (an empty
  // body is still a file), flushed and closed.
  bool Finish() override;
  std::span<std::uint8_t> Room() override;
  // The transfer failed: what was written is flushed and kept, and a file
  // that got no byte is never created.
  bool Close();
  bool opened() const { return fd_ >= 0 || finished_; }
  std::uint64_t written() const { return written_; }
  std::string Error() const override { return error_; }
  std::string Name() const override { return name_; }

 private:
  bool Drain(const std::uint8_t *data, std::size_t size);

  std::string path_;
  std::string name_;
  int fd_ = -1;
  bool owns_fd_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  bool finished_ = false;  // opened once and closed since
  std::string error_;
};

class DigestSink : public BodySink {
 public:
  DigestSink();
  ~DigestSink() override;
  bool Write(const std::uint8_t *data, std::size_t size) override;
  bool Finish() override;
  std::string Name() const override { return "SHA-256 digest"; }
  // Lower-case hex, after Finish.
  const std::string &hex() const { return hex_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  EVP_MD_CTX *context_;
  std::uint64_t bytes_ = 0;
  std::string hex_;
};

}  // namespace tessaro::fetch
