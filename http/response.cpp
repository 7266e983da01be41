// Placeholder until the Response operation is built: the protocol table needs
// an entry, and a caller gets a clean refusal.

#include "http/http_protocol.h"

EFI_STATUS EFIAPI HttpResponse(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *) { return EFI_UNSUPPORTED; }
