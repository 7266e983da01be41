/*
 * Builds HTTP/1.1 responses as plain strings and cuts them into pieces for a scripted reply. A
 * body comes from BodyBytes, gets its framing from LengthResponse or from ChunkedBody followed by
 * ChunkedResponse, and the finished message goes through CutIntoRecords.
 */
#include "support/response_bytes.h"

#include <algorithm>
#include <cstdio>

namespace tessaro::testing {

// The same size and seed give the same bytes, so a test can rebuild the body it expects.
std::string BodyBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  // A blank line inside the body must mean nothing.
  if (size >= 8) bytes.replace(size / 2, 4, "\r\n\r\n");
  return bytes;
}

std::string HttpMessage(const std::string &status_line, const std::vector<std::string> &fields,
                        const std::string &body) {
  std::string message = "HTTP/1.1 " + status_line + "\r\n";
  for (const std::string &field : fields) message += field + "\r\n";
  return message + "\r\n" + body;
}

std::string LengthResponse(const std::string &body) {
  return HttpMessage("200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

std::string ChunkedBody(const std::string &body, const std::vector<size_t> &chunk_sizes) {
  std::string coded;
  size_t at = 0;
  for (size_t index = 0; at < body.size(); ++index) {
    // The last size repeats once the list runs out, and the final chunk is cut to what remains:
    // sizes {3, 5} split 12 bytes into 3, 5 and 4. A non-empty body needs at least one size, and
    // none may be zero, because a zero-length chunk ends the coding.
    size_t size = std::min(chunk_sizes[std::min(index, chunk_sizes.size() - 1)], body.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    coded += line + body.substr(at, size) + "\r\n";
    at += size;
  }
  return coded + "0\r\nX-Trailer: 1\r\n\r\n";
}

std::string ChunkedResponse(const std::string &chunked_body) {
  return HttpMessage("200 OK", {"Transfer-Encoding: chunked"}, chunked_body);
}

std::vector<ReplyStep> CutIntoRecords(const std::string &message, const std::vector<size_t> &sizes) {
  std::vector<ReplyStep> steps;
  size_t at = 0;
  for (size_t index = 0; at < message.size(); ++index) {
    // Sizes repeat as in ChunkedBody; an empty message gives no steps.
    size_t size = std::min(sizes[std::min(index, sizes.size() - 1)], message.size() - at);
    steps.push_back(Data(message.substr(at, size)));
    at += size;
  }
  return steps;
}

}  // namespace tessaro::testing
