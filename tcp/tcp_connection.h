#pragma once
// The instance's TCP connection: configuration for the current server,
// connect with the TLS handshake, abortive close, sending one request
// through TLS, and reading a response's header block from TLS records.
//
// The instance's State changes here in three places only: to
// HttpStateTransportSet after configuration, to HttpStateConnected after a
// connect, and to HttpStateDisconnected by ShutConnection. Every wait polls
// the TCP protocol in the caller's context.

#include "efi/efi_types.h"
#include "tcp/token_wrap.h"

struct HttpInstance;

// TLS record sizes of the send path (RFC 5246, section 6.2).
constexpr UINTN TlsMaxPlaintextRecord = 16384;                          // payload of one record
constexpr UINTN TlsRecordScratchSize = 5 + TlsMaxPlaintextRecord;       // header and payload
constexpr UINTN TlsCiphertextRecordUnit = 5 + TlsMaxPlaintextRecord + 2048;  // largest ciphertext record
constexpr UINT8 TlsApplicationDataType = 0x17;

// The time limit of the TLS handshake, in 100 ns units: 60 seconds.
constexpr UINT64 HttpsHandshakeTimeLimit = 600000000;

// Configure the instance's TCP child for ServerIp4 / ServerIp6 and
// ServerPort, create the connection events and the wrap's send event (when a
// wrap is given), and
// move the instance to HttpStateTransportSet. Errors are returned as they
// come; connection events already made stay for the caller's failure path.
EFI_STATUS ApplyTcp4Settings(HttpInstance *Instance, HttpTokenWrap *Wrap);
EFI_STATUS ApplyTcp6Settings(HttpInstance *Instance, HttpTokenWrap *Wrap);

// Make sure a connection to the configured server is established: an
// established one is reused as it is; one in a closing state is shut first;
// a new one is connected and gets the TLS handshake under the instance's
// TimeoutTimer, armed for 60 seconds. EFI_NOT_READY below
// HttpStateTransportSet or without a TCP interface. After a failed
// handshake the TLS I/O tokens are closed and the connection is left open.
EFI_STATUS OpenTcp4Connection(HttpInstance *Instance);
EFI_STATUS OpenTcp6Connection(HttpInstance *Instance);

// Connect with the instance's connect token and wait for its completion,
// which the TCP connection time-out bounds. Success moves the instance to
// HttpStateConnected.
EFI_STATUS AwaitTcpOpen(HttpInstance *Instance);

// In HttpStateConnected, close abortively and wait for the close. Leaves
// HttpStateDisconnected and returns EFI_SUCCESS, except when the Close call
// itself fails: then its status, with State unchanged.
EFI_STATUS ShutConnection(HttpInstance *Instance);

// Encrypts Length request bytes into TLS application-data records of at
// most 16384 bytes and hands them to TCP in one Transmit through the wrap's
// send token (prepared by CreateSendEvent). The records' buffer then belongs
// to the send token; the transmit completion frees it. Bytes stays the
// caller's. EFI_BAD_BUFFER_SIZE, with nothing sent, for a request whose
// worst-case encrypted size would not fit TCP's 32-bit length. EFI_ABORTED,
// with nothing sent, on a spoiled connection.
EFI_STATUS SendRequestBytes(HttpInstance *Instance, HttpTokenWrap *Wrap, const UINT8 *Bytes, UINTN Length);

// Receives TLS records until the bytes held contain "\r\n\r\n". Through
// HeaderBufferSlot it grows the caller's header buffer (null or pool memory
// holding *HeaderSize bytes), which afterwards holds every byte received so
// far and a NUL behind them; through HeaderEndSlot it sets the caller's end
// pointer to the first byte after the mark. On success *HeaderSize is the
// header block's length, mark included, and *BufferSize the bytes held
// (left as it was when the caller had already found the end). Timeout, an
// armed timer or null: EFI_TIMEOUT when it fires while a record is awaited.
// EFI_PROTOCOL_ERROR at once for a control byte (but HTAB, CR, LF) before
// the blank line, and for a block longer than HeaderBlockLimit (64 KiB).
// On failure the bytes received so far stay in the caller's buffer.
// SendRequestBytes without a wrap: the records go out through the TLS
// transmit token, and the call waits for them within Timeout (an armed timer,
// or null for no limit).
EFI_STATUS SendRequestBytesNow(HttpInstance *Instance, const UINT8 *Bytes, UINTN Length, EFI_EVENT Timeout);

EFI_STATUS ReadHeaderBlock(HttpInstance *Instance, UINTN *HeaderSize, UINTN *BufferSize, EFI_EVENT Timeout);
