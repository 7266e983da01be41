#pragma once
// The end of every token an instance still holds, when the instance is
// cleaned up (Configure with no data, DestroyChild, and through it Stop and
// Unload).

#include "http/http_instance.h"

// Completes once with EFI_ABORTED every accepted token that has not
// completed yet, in RequestQueue, in ResponseQueue and in flight, and frees
// every wrap of both queues: this is how a caller that waits learns that its
// instance went away. Sends in flight are cancelled at TCP and their
// transmit completions run inside this call, so none is left queued for a
// wrap or an instance about to be released. Leaves both queues empty.
// InstanceCleanup runs it first, while the TCP child still exists.
VOID AbortOutstandingTokens(HttpInstance *Instance);
