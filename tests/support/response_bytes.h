// Response messages for the response path's tests: bodies of arbitrary
// bytes (NUL, CR and LF included, and "\r\n\r\n" inside), framed by
// Content-Length or chunked coding, and cuts of a message into records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/response_peer.h"

namespace tessaro::testing {

// `size` bytes that depend on `seed`; every byte value occurs.
std::string BodyBytes(size_t size, uint32_t seed = 1);

// "HTTP/1.1 <status line>\r\n" + fields + "\r\n" + body.
std::string HttpMessage(const std::string &status_line, const std::vector<std::string> &fields,
                        const std::string &body = "");

// A 200 response with Content-Length framing.
std::string LengthResponse(const std::string &body);

// The chunked coding of `body` in chunks of the given sizes (the last one
// repeats until the body is used up), a last chunk and one trailer field.
std::string ChunkedBody(const std::string &body, const std::vector<size_t> &chunk_sizes);
std::string ChunkedResponse(const std::string &chunked_body);

// One data step per piece of `message`, cut at the sizes given (the last
// size repeats).
std::vector<ReplyStep> CutIntoRecords(const std::string &message, const std::vector<size_t> &sizes);

}  // namespace tessaro::testing
