/*
 * Appends lines to a file that the first Append opens and the destructor closes. One mutex covers
 * opening and writing, so concurrent lines do not mix.
 */
#include "host/tls/key_log.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tessaro::host::tls {

KeyLogFile::KeyLogFile(std::string path) : path_(std::move(path)) {}

KeyLogFile::~KeyLogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void KeyLogFile::Append(const char *line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) {
    // Owner-only: whoever can read the file can read the traffic.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The line is lost, but file_ stays null, so the next Append tries again.
    if (fd < 0) return;
    file_ = ::fdopen(fd, "a");
    if (file_ == nullptr) {
      ::close(fd);
      return;
    }
  }
  std::fputs(line, file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace tessaro::host::tls
