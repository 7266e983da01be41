// The NSS key log ("SSLKEYLOGFILE" format) that lets a packet capture of the
// emulated firmware's TLS be decrypted afterwards. Made only when the host is
// asked for one: the lines are the session secrets.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace tessaro::host::tls {

class KeyLogFile {
 public:
  explicit KeyLogFile(std::string path);
  ~KeyLogFile();
  KeyLogFile(const KeyLogFile &) = delete;
  KeyLogFile &operator=(const KeyLogFile &) = delete;

  // Appends one line as OpenSSL hands it over (without its line end) and
  // flushes, so that a capture tool reading alongside sees it at once. The
  // file is opened for appending on the first line: runs add to it.
  void Append(const char *line);

  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;  // sessions of several firmware instances may share one file
  std::FILE *file_ = nullptr;
};

}  // namespace tessaro::host::tls
