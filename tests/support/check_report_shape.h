// The documented shape of `tessaro-fetch --check --json` (README, "Checking
// a server"), as a test checks it: every member present with its type, no
// member the README does not name, and the values that are names drawn from
// their documented sets.
#pragma once

#include <string>
#include <vector>

#include "support/json_value.h"

namespace tessaro::testing {

// What differs from the documented shape, one line each ("urls[0].tls.
// certificate.depth: number or null expected, got string"); empty when the
// document has the shape.
std::vector<std::string> CheckReportShapeErrors(const JsonValue &document);

}  // namespace tessaro::testing
