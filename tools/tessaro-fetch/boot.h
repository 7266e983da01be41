// --boot: the last step of a network boot. The application is downloaded
// through the driver into memory, loaded from that buffer with LoadImage
// (verified when Secure Boot is on), started with StartImage and its load
// options, and what it printed, returned and left behind is reported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "exchange.h"
#include "options.h"
#include "output.h"
#include "platform.h"

namespace tessaro::fetch {

// A downloaded image, kept whole for LoadImage.
class MemorySink : public BodySink {
 public:
  bool Write(const std::uint8_t *data, std::size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
    return true;
  }
  bool Finish() override { return true; }
  std::string Name() const override { return "memory"; }
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// GET `url` into `sink` through the client's child, as a boot manager
// downloads an image: a status of 300 or more is a failure. `ex` holds the
// request token; its event is the caller's to close once the child is gone.
std::optional<FailureFacts> DownloadImage(HttpClient &client, const FetchOptions &options, const std::string &url,
                                          MemorySink &sink, Exchange &ex);

struct BootOutcome {
  EFI_STATUS load_status = EFI_NOT_STARTED;  // LoadImage's
  std::string refusal;                       // why LoadImage refused, when it did
  std::string acceptance;                    // why Secure Boot allowed it ("" when off)
  EFI_STATUS status = EFI_NOT_STARTED;       // StartImage's: the application's exit status
  std::string exit_data;                     // its exit data's text, as UTF-8
  std::string console;                       // what went to ConOut while it ran
  std::vector<std::string> left_behind;      // faults the firmware recorded while it ran
};

// LoadImage from `image`, load options `arguments` joined by spaces (UCS-2),
// StartImage. The exit data is freed here.
BootOutcome StartApplication(Platform &platform, std::span<const std::uint8_t> image,
                             const std::vector<std::string> &arguments);

// The --boot command line; the exit code: 0 the application returned
// EFI_SUCCESS and left nothing behind, 2 it could not be loaded (or the
// platform not set up), 1 anything else; a failed download has the fetch
// exit codes.
int RunBoot(const FetchOptions &options);

}  // namespace tessaro::fetch
