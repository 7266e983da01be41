// What a TLS failure means for someone at the command line: the host's
// reason (OpenSSL's, "tlsv13 alert certificate required") with, for the
// alerts servers send, what the server is saying.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::fetch {

// "reason: meaning" for an alert the table knows, else the reason as it is.
std::string ExplainTlsFailure(std::string_view reason);

}  // namespace tessaro::fetch
