// The function table of every instance's EFI_HTTP_PROTOCOL.

#include "http/http_protocol.h"

const EFI_HTTP_PROTOCOL HttpProtocolTemplate = {
    HttpGetModeData, HttpConfigure, HttpRequest, HttpCancel, HttpResponse, HttpPoll,
};
