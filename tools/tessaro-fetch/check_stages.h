// The stages of one --check hop, each as the driver meets it: the name
// look-up and the connection (asked of the platform beside the driver), what
// the driver's Request leaves known of the TLS session and why it failed,
// the suites one by one, the response, and the second request that tells
// whether the server keeps the connection.
#pragma once

#include <string>

#include "check_report.h"
#include "check_session.h"
#include "exchange.h"
#include "failure.h"
#include "options.h"
#include "platform.h"
#include "url_parts.h"

namespace tessaro::fetch::checking {

// The addresses of the URL's host and where they come from; false when
// there are none (the stage failed).
bool CheckName(Platform &platform, const PlatformSettings &settings, const UrlParts &parts, NameStage &name);

// A TCP connection to the first address, timed; false when it failed.
bool CheckConnect(Platform &platform, const FetchOptions &options, const PlatformSettings &settings,
                  const UrlParts &parts, const NameStage &name, ConnectStage &connect);

// What the driver's Request left known about the session, failed or not.
void NoteTls(Platform &platform, HttpClient &client, const FetchOptions &options, const UrlParts &parts,
             bool handshake_done, TlsStage &tls);

// A failed Request, put in the stage it belongs to with its advice.
void FailRequest(HopCheck &hop, const FailureFacts &facts, const FetchOptions &options);

// One handshake with only `suite` in "HttpTlsCipherList", on a platform of
// its own (so only while no other platform is up).
CipherProbe ProbeSuite(const FetchOptions &options, PlatformSettings settings, const std::string &url,
                       const std::string &suite);

// Status, framing and redirect target of a response that arrived.
void NoteResponse(const Exchange &ex, HttpStage &http);

// A response that failed on its way, in the stage it belongs to.
void FailReceive(HopCheck &hop, const Exchange &ex, const FailureFacts &facts, const FetchOptions &options);

// A second request after `first` on the same instance: whether the same
// connection carried it.
void CheckKeepAlive(Session &session, const FetchOptions &options, const Exchange &first, HttpStage &http);

}  // namespace tessaro::fetch::checking
