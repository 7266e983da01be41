#pragma once
// The TLS record layer of an HTTPS instance: moves records between the
// platform's EFI_TLS_PROTOCOL and the instance's TCP connection. The TLS
// protocol does all cryptography and keeps the session; this layer feeds it
// what arrives, sends what it produces and asks it to encrypt and decrypt.
//
// Every operation is synchronous: it polls the instance's TCP protocol until
// its own TLS token completes. One TLS operation at a time per instance.
// Every buffer and packet an operation holds is released before it returns.
// What the TLS protocol hands back is checked like any other input.

#include "efi/efi_tls.h"
#include "tls/packet_buffer.h"

struct HttpInstance;

// TLS record layer constants (RFC 5246, section 6.2).
constexpr UINT32 TlsRecordHeaderSize = 5;
constexpr UINT8 TlsContentChangeCipherSpec = 20;
constexpr UINT8 TlsContentAlert = 21;
constexpr UINT8 TlsContentHandshake = 22;
constexpr UINT8 TlsContentApplicationData = 23;

// Sends the packet's data in one TCP Transmit through the TLS transmit
// token and waits for it without limit; the result is the token's status.
EFI_STATUS TlsTransmitPacket(HttpInstance *Instance, PacketBuffer *Packet);

// Sends Size bytes of records made by TlsCryptMessage in one TCP Transmit
// through the TLS transmit token, within Timeout (an armed timer, or null
// for no limit: EFI_TIMEOUT when it fires first).
EFI_STATUS TlsSendRecords(HttpInstance *Instance, const UINT8 *Records, UINTN Size, EFI_EVENT Timeout);

// Fills exactly the packet's data windows (its reserved room) from TCP,
// receiving as often as TCP delivers less. Timeout, a timer the caller has
// armed, or null for no limit: when it fires while data is awaited the
// receive is cancelled and the result is EFI_TIMEOUT.
EFI_STATUS TlsReceivePacket(HttpInstance *Instance, PacketBuffer *Packet, EFI_EVENT Timeout);

// Receives one whole record, header and body, into a new packet whose
// release the caller owns. EFI_PROTOCOL_ERROR for a header of another
// content type or version than TLS 1.0 to 1.2 records carry.
EFI_STATUS TlsReceiveRecord(HttpInstance *Instance, PacketBuffer **Record, EFI_EVENT Timeout);

// Runs the client handshake until the session transfers data. EFI_ABORTED
// when Timeout has fired between records or the session ends in error;
// EFI_TIMEOUT when it fires while a record is awaited or being sent.
EFI_STATUS TlsHandshake(HttpInstance *Instance, EFI_EVENT Timeout);

// Moves the session to closing and sends the close_notify the TLS protocol
// produces; the peer's answer is not awaited. The send is bounded by the
// handshake's time limit on the instance's timer (EFI_TIMEOUT).
EFI_STATUS TlsShutSession(HttpInstance *Instance);

// Encrypts or decrypts Size bytes at Data in one ProcessPacket call. On
// success *Out is a new pool buffer with all output and its length (both
// zero when there is none); the caller frees Out->Data. Data stays the
// caller's.
EFI_STATUS TlsCryptMessage(HttpInstance *Instance, UINT8 *Data, UINT32 Size, EFI_TLS_CRYPT_MODE Mode,
                           PacketFragment *Out);

// Receives one record and yields its application data in *Out: a new pool
// buffer the caller frees, or {0, null} when the record carried none (an
// alert, a handshake or change_cipher_spec record after the handshake, all
// answered through the TLS protocol). EFI_ABORTED when the session is over,
// at once when it already was (after a close_notify or a fatal alert) or the
// connection is spoiled.
// *Out is written only on success.
EFI_STATUS TlsReceiveData(HttpInstance *Instance, PacketFragment *Out, EFI_EVENT Timeout);

// A record's plaintext where the TLS protocol put it: Length bytes at Data,
// inside the pool buffer Buffer (behind the record header it came with).
// Whoever holds the piece frees Buffer. All null and 0 for no data.
struct PlaintextPiece {
  UINT8 *Buffer;
  UINT8 *Data;
  UINT32 Length;
};

// TlsReceiveData without moving the plaintext to the start of its buffer:
// a download's bytes are copied once fewer on their way to the caller.
EFI_STATUS TlsReceivePlaintext(HttpInstance *Instance, PlaintextPiece *Out, EFI_EVENT Timeout);
