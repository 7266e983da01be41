#pragma once
// The EFI_HTTP_PROTOCOL operations of an instance, in the protocol's order.
// Each receives the Http member of an HttpInstance.

#include "efi/efi_http.h"

EFI_STATUS EFIAPI HttpGetModeData(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData);
EFI_STATUS EFIAPI HttpConfigure(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData);
EFI_STATUS EFIAPI HttpRequest(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
EFI_STATUS EFIAPI HttpCancel(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
EFI_STATUS EFIAPI HttpResponse(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
EFI_STATUS EFIAPI HttpPoll(EFI_HTTP_PROTOCOL *This);

// The table CreateChild copies into each new instance.
extern const EFI_HTTP_PROTOCOL HttpProtocolTemplate;
