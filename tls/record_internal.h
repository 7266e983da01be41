#pragma once
// Steps the record-layer operations share. Private to tls/.

#include "efi/efi_types.h"
#include "tls/packet_buffer.h"

struct HttpInstance;

// First size of the buffer that BuildResponsePacket and GetSessionData
// write into; one larger buffer is tried when the TLS protocol asks for it.
constexpr UINTN TlsOutputInitialSize = 2048;

// BuildResponsePacket(Request, RequestSize): *Output is a new pool buffer
// holding *OutputSize bytes of records to send (null and 0 when there are
// none); the caller frees it.
EFI_STATUS TlsBuildResponse(HttpInstance *Instance, UINT8 *Request, UINTN RequestSize, UINT8 **Output,
                            UINTN *OutputSize);

// GetSessionData(EfiTlsSessionState) into TlsState.
EFI_STATUS TlsReadSessionState(HttpInstance *Instance);

// TlsTransmitPacket with a time limit: when Timeout (a timer the caller
// armed, or null for none) fires first, the transmission is cancelled and
// the result is EFI_TIMEOUT.
EFI_STATUS TlsTransmitPacketWithin(HttpInstance *Instance, PacketBuffer *Packet, EFI_EVENT Timeout);

// Sends Size bytes (nothing when Size is 0) as one packet, within Timeout.
EFI_STATUS TlsSendBytes(HttpInstance *Instance, const UINT8 *Bytes, UINTN Size, EFI_EVENT Timeout);

// TlsBuildResponse of Request, then the output sent within Timeout when
// there is any. *SendStatus receives the send's status (EFI_SUCCESS when
// nothing was sent); the result is that of TlsBuildResponse.
EFI_STATUS TlsAnswerRecord(HttpInstance *Instance, UINT8 *Request, UINTN RequestSize, EFI_STATUS *SendStatus,
                           EFI_EVENT Timeout);
