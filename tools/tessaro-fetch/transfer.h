// One URL's transfer beyond a single exchange: the IP version chosen for its
// host (an address literal decides; a name that fails over one family is
// tried over the other, the child reconfigured, as curl tries both), and,
// with -L, every redirect after the first response, each hop on the same
// HTTP child.
#pragma once

#include <optional>

#include "exchange.h"
#include "failure.h"
#include "options.h"
#include "platform.h"

namespace tessaro::fetch {

// Configures the child for the exchange's host when needed and calls
// Request; without -4/-6, a name whose look-up or connection fails is tried
// once more over the other IP version. The Request token is not waited for.
std::optional<FailureFacts> SendRequest(Platform &platform, HttpClient &client, const FetchOptions &options,
                                        Exchange &exchange);

// Waits for the Request token and receives the response. When sending
// failed with a request body still going out, the server may have answered
// already (a 413 before the upload is read): a Response is tried, and the
// answer is the transfer's when the driver has it; otherwise the failure
// says that the server answered or closed before the upload ended.
std::optional<FailureFacts> CompleteExchange(HttpClient &client, Exchange &exchange);
// The same for an exchange whose Request call or token already failed with
// `sent`.
std::optional<FailureFacts> AnswerAfterSendFailure(HttpClient &client, Exchange &exchange, FailureFacts sent);

// With -L, while the exchange's response is a redirect that carries a
// Location: the exchange becomes the next hop's (URL, method, body, header
// fields) and is sent and received. Without -L, or for a final response,
// nothing happens. A refused hop (not https, too many) is a failure.
std::optional<FailureFacts> FollowRedirects(Platform &platform, HttpClient &client, const FetchOptions &options,
                                            Exchange &exchange);

}  // namespace tessaro::fetch
