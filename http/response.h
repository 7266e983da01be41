#pragma once
// The response path of an instance: the worker that serves one Response
// token (the header of the next response, body bytes, or both), the cache
// of received bytes that no caller has taken yet, and the body parser's
// callback.
//
// Every received byte behind a header block passes through the body parser
// of its response exactly once, in arrival order, when it arrives (the
// bytes that came with the header when the header is read, each record's
// plaintext when it is received), until the parser has seen the body's
// end. So wherever a body ends inside received bytes, NextMessage marks
// the start of the next response, and no byte of it is ever handed to a
// caller as body or dropped. Cached bytes are delivered without being
// parsed again.

#include "http/http_instance.h"
#include "message/body_parser.h"
#include "tcp/token_wrap.h"

// What one run of the worker works with.
struct ResponseRead {
  HttpTokenWrap *Wrap;  // of the Response token; freed when the token completes
  HttpInstance *Instance;
  EFI_HTTP_MESSAGE *Message;
  UINT64 TimeoutTicks;  // the limit of each read, in 100 ns units
  // The request the header was matched to, taken off RequestQueue: put
  // back at its head when the response cannot be processed (and the
  // connection spoiled), freed once it has been.
  HttpTokenWrap *Matched;
  // Set when a header read failed after part of the header block arrived.
  BOOLEAN KeepCache;
  // Set once the header phase is over (or there was none): a failure from
  // here on is one of the body.
  BOOLEAN HeaderDone;
};

// Serves the wrap's token, which is at the head of ResponseQueue: reads the
// header when the message has response data, then body bytes when it has a
// body buffer. The token completes (its item leaves the queue, the wrap is
// freed, the event is signalled) before this returns; its Status is
// EFI_HTTP_ERROR whenever the latest response header had a status of 300
// or more, the result returned is the worker's own.
EFI_STATUS ReadResponse(HttpTokenWrap *Wrap);

// ---- header phase (response_header.cpp, response_header_block.cpp) -----

// The bounds of a header block, "\r\n\r\n" included, inside the cache.
struct HeaderBlock {
  CHAR8 *Start;
  UINTN Size;
};

// Finds the next header block, after what is left of the previous body
// (SkipRestOfBody): in the cache when the start of the next response is
// there, otherwise read from the connection behind what the cache holds of
// it. Afterwards the cache holds the block in front of
// CacheReadOffset and every byte received behind it, none of them parsed
// yet. A failed read keeps the bytes that arrived as the next message
// (ResponseRead::KeepCache), so that the next call continues the header.
EFI_STATUS AcquireHeaderBlock(ResponseRead *Read, HeaderBlock *Block);

// TRUE when a request message asks for another protocol ("Upgrade"), so
// that a 101 may answer it.
BOOLEAN RequestAsksUpgrade(const EFI_HTTP_MESSAGE *Message);

// Reads the header: status into the caller's StatusCode and
// LastStatusNumber, the matching request off RequestQueue, the header
// fields through EFI_HTTP_UTILITIES_PROTOCOL into the message, and the body
// parser for what follows.
EFI_STATUS ReadResponseHeader(ResponseRead *Read);

// ---- body phase (response_body.cpp) ------------------------------------

// Creates the body parser of a response from its header fields, framed
// strictly (CreateResponseParser: EFI_PROTOCOL_ERROR for a framing the
// fields get wrong), and runs the bytes behind its header through it,
// marking the next message where the body ends. Method is that of the
// request the response answers.
EFI_STATUS StartResponseBody(ResponseRead *Read, EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode);

// Passes over what the caller did not take of the current body: cached
// body bytes, then records until the body parser has seen the body's end.
// Afterwards the cache holds nothing but the next response, if anything.
EFI_STATUS SkipRestOfBody(ResponseRead *Read);

// Fills the message's body buffer: from the cache while it holds body
// bytes, else from the next TLS record that carries data while the body
// has not ended, else with nothing (BodyLength 0): the body is over, and
// what the connection brings next belongs to the next response. A body
// that runs to the close ends with success at the server's close_notify
// (that call gets BodyLength 0); a FIN or RST before it ends the body with
// EFI_CONNECTION_FIN or EFI_CONNECTION_RESET.
EFI_STATUS ReadResponseBody(ResponseRead *Read);

// The body parser's callback. Context is &Instance->ParsedLength; the
// bytes just handed to the parser are ParsedData and ParsedLength. The
// complete event sets NextMessage to where the body ended when bytes
// follow it there, else to null.
EFI_STATUS EFIAPI OnBodyComplete(IN BodyEvent Event, IN const CHAR8 *Position, IN UINTN ByteCount,
                                 IN VOID *Context);

// TRUE when the parser's body is over: no parser, a finished parser, or a
// Content-Length body of no bytes, which ends before any byte could drive
// the parser.
BOOLEAN BodyHasEnded(const MessageParser *Parser);

// ---- the end of the connection (response_connection.cpp) -------------

// A framing error: the stream is out of step, nothing more is read on it.
VOID SpoilForFraming(HttpInstance *Instance);

// The framing of the response being read leaves the connection unfit for
// another request (a body to the close, Transfer-Encoding with
// Content-Length): it ends after this response.
VOID RetireAfterResponse(HttpInstance *Instance);

// ---- the cache (response_cache.cpp) ------------------------------------

// Frees the cache buffer and resets the four cache fields.
VOID DiscardCache(HttpInstance *Instance);

// Ownership: takes Buffer (pool memory, Length bytes) as the new cache and
// frees the previous one. The first Delivered bytes count as already given
// to a caller; NextMessage is null or points into Buffer.
VOID InstallCache(HttpInstance *Instance, UINT8 *Buffer, UINTN Length, UINTN Delivered, UINT8 *NextMessage);

// Body bytes of the current response that the cache holds and no caller
// has had yet.
UINTN CachedBodyBytes(const HttpInstance *Instance);

// Bytes of the next response that the cache holds (from NextMessage on).
UINTN CachedNextMessageBytes(const HttpInstance *Instance);

// Copies up to Room cached body bytes to Body and counts them delivered; a
// cache left with nothing for anyone is discarded. Returns the count.
UINTN DeliverCachedBody(HttpInstance *Instance, UINT8 *Body, UINTN Room);

// ---- time limit (response_timeout.cpp) ---------------------------------

// The limit of every read of one worker run, in 100 ns units, from the
// platform's PcdResponseTimeoutSeconds; a fixed fallback when the platform
// has no PCD protocol.
UINT64 ResponseTimeoutTicks();

// Creates TimeoutTimer on first need and arms it relative, Ticks from now.
EFI_STATUS ArmResponseTimer(HttpInstance *Instance, UINT64 Ticks);
VOID DisarmResponseTimer(HttpInstance *Instance);
