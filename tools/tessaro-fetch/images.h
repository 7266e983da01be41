// The images of a run: --driver (the driver image to load instead of the
// built one) and --secure-boot-db / --secure-boot-dbx (the contents of "db"
// and "dbx", which turn Secure Boot on).
#pragma once

#include <optional>

#include "failure.h"
#include "options.h"
#include "platform.h"

namespace tessaro::fetch {

// A database file is taken as it is when it holds well-formed signature
// lists (efitools' cert-to-efi-sig-list and hash-to-efi-sig-list make
// them); otherwise its PEM or DER certificates become X.509 lists. A
// failure (exit 2) when a file cannot be read or is neither.
std::optional<Failure> PlanImages(const FetchOptions &options, PlatformSettings &settings);

}  // namespace tessaro::fetch
