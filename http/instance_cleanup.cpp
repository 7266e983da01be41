// InstanceCleanup: everything an instance holds, released in one fixed order.
// Each step nulls what it released, so the clean-up may run again and the
// record can be configured anew.

#include "http/http_instance.h"
#include "http/outstanding_tokens.h"
#include "http/connection_end.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"
#include "tls/tls_session.h"
#include "http/instance_tcp_child.h"

namespace {

VOID CloseTimeoutTimer(HttpInstance *Instance) {
  if (Instance->TimeoutTimer != nullptr) {
    gBS->CloseEvent(Instance->TimeoutTimer);
    Instance->TimeoutTimer = nullptr;
  }
}

}  // namespace

VOID InstanceCleanup(HttpInstance *Instance) {
  // Every token still owed a completion gets it now, while the TCP child and
  // the deferred completions it queues can still be drained.
  AbortOutstandingTokens(Instance);
  // The connection is shut and its events closed first.
  ShutConnection(Instance);
  CloseConnectionEvents(Instance);
  CloseTimeoutTimer(Instance);
  ForgetConnectionState(Instance);
  FreeAndClear(Instance->UrlBuffer);
  TokenMapClean(&Instance->RequestQueue);
  TokenMapClean(&Instance->ResponseQueue);
  TlsDestroyChild(Instance);
  ReleaseInstanceTcpChild(Instance, FALSE);
  ReleaseInstanceTcpChild(Instance, TRUE);
  // The TLS I/O token events are closed last.
  TlsCloseIoTokens(Instance);
}
