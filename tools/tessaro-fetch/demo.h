// The main job (--demo, `make demo`): the test origin started in this process
// on loopback with a fresh CA, that CA enrolled in "TlsCaCertificate", a
// 64 MiB boot image and a chunked manifest downloaded through the driver,
// their SHA-256 checked, and a short report printed.
#pragma once

#include "options.h"

namespace tessaro::fetch {

// 0 when both downloads arrived complete and their digests match; the
// failure's exit code when a transfer failed; 1 when a digest differs.
int RunDemo(const FetchOptions &options);

}  // namespace tessaro::fetch
