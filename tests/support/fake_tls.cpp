/*
 * Implements a TLS protocol pair driven by a script: each static entry point recovers its FakeTls
 * object from the interface pointer, records what it was called with, and then answers from fields
 * the test has filled in. Session state is one shared value, changed by a successful state set or
 * by a delivered build answer, and read back through GetSessionData. Packet processing joins the
 * caller's fragments, passes them through the test's processor or a null cipher, and returns the
 * result in pool memory. The recording mostly comes before the failure checks, so refused calls
 * can show up in the logs too.
 */
#include "support/fake_tls.h"

#include <cstddef>
#include <cstring>

#include "host/firmware.h"

namespace tessaro::testing {

namespace {

// Returns null only when the pool is exhausted. Empty input still allocates one byte, so a
// zero-length fragment gets a real pointer that the caller can free like the others.
void *PoolCopy(const std::string &bytes) {
  void *buffer = host::Firmware::Current()->pool().Allocate(bytes.empty() ? 1 : bytes.size());
  if (buffer != nullptr && !bytes.empty()) {
    std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return buffer;
}

}  // namespace

// The length field holds 16 bits, so the body must stay below 65536 bytes. A body of 300 bytes
// (0x012C) gives the length bytes 01 2C.
std::string TlsRecord(uint8_t type, const std::string &body, uint8_t major, uint8_t minor) {
  std::string record;
  record.push_back(char(type));
  record.push_back(char(major));
  record.push_back(char(minor));
  record.push_back(char(body.size() >> 8));
  record.push_back(char(body.size() & 0xFF));
  return record + body;
}

// Reads the length low byte first, so 17 03 03 05 00 "hello" becomes 17 03 03 00 05 "hello". Bytes
// after the stated length are dropped, and the version is written as 3.3 whatever the input
// carried. The input needs its full five-byte header.
std::string FakeTls::WireRecord(const std::string &plaintext_record) {
  size_t length = uint8_t(plaintext_record[3]) | (size_t(uint8_t(plaintext_record[4])) << 8);
  return TlsRecord(uint8_t(plaintext_record[0]), plaintext_record.substr(5, length));
}

// Takes the length from the size of the whole string, not from the header, so the input must be
// exactly one record of at least five bytes. Type and version pass through unchanged.
std::string FakeTls::PlainRecord(const std::string &wire_record) {
  size_t length = wire_record.size() - 5;
  std::string record = wire_record.substr(0, 5);
  record[3] = char(length & 0xFF);
  record[4] = char(length >> 8);
  return record + wire_record.substr(5);
}

// The owner pointer is what leads the static functions back to this object, which is why FakeTls
// can't be copied: a copied table would still name the first object.
FakeTls::FakeTls() {
  tables_.tls = {SetSessionData, GetSessionData, BuildResponsePacket, ProcessPacket};
  tables_.configuration = {SetData, GetData};
  tables_.owner = this;
}

// Steps back from the interface to the Tables around it, so it works only on the pointer that
// Protocol() hands out, not on a copy of the interface struct.
FakeTls *FakeTls::Of(EFI_TLS_PROTOCOL *tls) {
  return reinterpret_cast<Tables *>(reinterpret_cast<char *>(tls) - offsetof(Tables, tls))->owner;
}

FakeTls *FakeTls::Of(EFI_TLS_CONFIGURATION_PROTOCOL *configuration) {
  return reinterpret_cast<Tables *>(reinterpret_cast<char *>(configuration) - offsetof(Tables, configuration))
      ->owner;
}

EFI_STATUS EFIAPI FakeTls::SetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                          UINTN DataSize) {
  FakeTls *self = Of(This);
  // Logged before the status hook runs, so a call that the hook fails is still seen by the test,
  // while the session state below stays as it was.
  self->session_data.push_back({DataType, std::string(static_cast<const char *>(Data), DataSize)});
  if (self->set_session_status) {
    EFI_STATUS status = self->set_session_status(DataType);
    if (EFI_ERROR(status)) {
      return status;
    }
  }
  if (DataType == EfiTlsSessionState && DataSize == sizeof(UINT32)) {
    std::memcpy(&self->state, Data, sizeof(UINT32));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTls::GetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                          UINTN *DataSize) {
  FakeTls *self = Of(This);
  if (DataType != EfiTlsSessionState) {
    return EFI_UNSUPPORTED;
  }
  // Raising state_size above the caller's buffer exercises its retry path; the copy itself is one
  // UINT32 whatever state_size says.
  if (*DataSize < self->state_size) {
    *DataSize = self->state_size;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, &self->state, sizeof(UINT32));
  *DataSize = sizeof(UINT32);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTls::BuildResponsePacket(EFI_TLS_PROTOCOL *This, UINT8 *RequestBuffer, UINTN RequestSize,
                                               UINT8 *Buffer, UINTN *BufferSize) {
  FakeTls *self = Of(This);
  ++self->build_calls;
  self->build_buffer_sizes.push_back(*BufferSize);
  if (self->build_always_too_small) {
    *BufferSize += 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  BuildAnswer answer;
  if (!self->build_answers.empty()) {
    // Only a copy of the front answer is taken here. It leaves the queue once the buffer proves
    // large enough, so with 100 bytes of output and a 64-byte buffer the first call reports 100
    // and the retry gets the same answer.
    answer = self->build_answers.front();
  }
  if (answer.output.size() > *BufferSize) {
    *BufferSize = answer.output.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Reached only when an answer is delivered, so a size probe and its retry add one input here but
  // two to build_calls.
  self->build_inputs.push_back(
      RequestBuffer == nullptr ? std::string() : std::string(reinterpret_cast<char *>(RequestBuffer), RequestSize));
  if (!self->build_answers.empty()) {
    self->build_answers.pop_front();
  }
  std::memcpy(Buffer, answer.output.data(), answer.output.size());
  *BufferSize = answer.output.size();
  if (answer.state_after) {
    self->state = *answer.state_after;
  }
  // The output and the new state are already in place when this is an error, so a script can fail
  // a call and still hand over bytes such as an alert.
  return answer.status;
}

EFI_STATUS EFIAPI FakeTls::ProcessPacket(EFI_TLS_PROTOCOL *This, EFI_TLS_FRAGMENT_DATA **FragmentTable,
                                         UINT32 *FragmentCount, EFI_TLS_CRYPT_MODE CryptMode) {
  FakeTls *self = Of(This);
  std::string input;
  for (UINT32 index = 0; index < *FragmentCount; ++index) {
    const EFI_TLS_FRAGMENT_DATA &fragment = (*FragmentTable)[index];
    input.append(static_cast<const char *>(fragment.FragmentBuffer), fragment.FragmentLength);
  }
  self->processed.emplace_back(CryptMode, input);

  std::vector<std::string> outputs;
  EFI_STATUS status = EFI_SUCCESS;
  if (self->process) {
    status = self->process(CryptMode, input, &outputs);
  } else {
    // The null cipher treats the joined input as a single record, however many fragments it came
    // in.
    outputs.push_back(CryptMode == EfiTlsEncrypt ? WireRecord(input) : PlainRecord(input));
  }
  if (EFI_ERROR(status)) {
    return status;
  }
  // Pool memory, as the driver frees it; an exhausted pool fails the call
  // with nothing left allocated.
  host::Pool &pool = host::Firmware::Current()->pool();
  // Room for at least one entry even with no outputs, so the caller has a table to free in that
  // case as well.
  auto *table = static_cast<EFI_TLS_FRAGMENT_DATA *>(
      pool.Allocate(sizeof(EFI_TLS_FRAGMENT_DATA) * (outputs.empty() ? 1 : outputs.size())));
  if (table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t index = 0; index < outputs.size(); ++index) {
    table[index].FragmentLength = UINT32(outputs[index].size());
    table[index].FragmentBuffer = PoolCopy(outputs[index]);
    if (table[index].FragmentBuffer == nullptr) {
      // The entry at index holds null, so only those before it are freed. The caller's table
      // pointer and count are written after the loop and thus stay unchanged on failure.
      for (size_t made = 0; made < index; ++made) pool.Free(table[made].FragmentBuffer);
      pool.Free(table);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *FragmentTable = table;
  *FragmentCount = UINT32(outputs.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTls::SetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE DataType,
                                   VOID *Data, UINTN DataSize) {
  FakeTls *self = Of(This);
  ++self->set_data_calls_;
  // The count starts at 1 and includes failed calls, so 0 turns this off and 2 fails just the
  // second call. A certificate refused here is not recorded.
  if (self->fail_set_data_at != 0 && self->set_data_calls_ == self->fail_set_data_at) {
    return self->set_data_status;
  }
  if (DataType == EfiTlsConfigDataTypeCACertificate) {
    self->ca_certificates.emplace_back(static_cast<const char *>(Data), DataSize);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTls::GetData(EFI_TLS_CONFIGURATION_PROTOCOL *, EFI_TLS_CONFIG_DATA_TYPE, VOID *, UINTN *) {
  return EFI_UNSUPPORTED;
}

}  // namespace tessaro::testing
