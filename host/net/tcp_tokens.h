// Translation of the TCP4/TCP6 I/O structures (the same shape in both
// versions) into the neutral forms TcpSession takes.
#pragma once

#include <vector>

#include "host/net/tcp_session.h"

namespace tessaro::host::net {

// Turns the caller's option block, completion token and fragment tables into the structures that
// TcpSession calls take; templates over the field names let one body serve both protocol versions.
// Completions and fragments borrow rather than copy: they point into the caller's token, tables
// and buffers, which must stay in place until the token completes. The fragment functions append
// to out while they check, so out may be partly filled when they fail.
template <typename Option>
void ToLinkOptions(const Option* option, TcpSessionConfig* out) {
  if (option == nullptr) return;
  out->link.receive_buffer_size = option->ReceiveBufferSize;
  out->link.send_buffer_size = option->SendBufferSize;
  // Keep-alive is on when the caller asked for probes at all.
  out->link.keep_alive = option->KeepAliveProbes != 0 || option->KeepAliveTime != 0;
  out->link.keep_alive_time_s = option->KeepAliveTime;
  out->link.keep_alive_interval_s = option->KeepAliveInterval;
  out->link.keep_alive_probes = option->KeepAliveProbes;
  out->link.nagle = option->EnableNagle != FALSE;
  // Widened first, so the product is computed in 64 bits. Zero stays zero and selects the
  // session's default.
  out->connection_timeout = static_cast<uint64_t>(option->ConnectionTimeout) * kTicksPerSecond;
  out->fin_timeout = static_cast<uint64_t>(option->FinTimeout) * kTicksPerSecond;
}

template <typename CompletionToken>
TcpCompletion ToCompletion(CompletionToken* token) {
  return TcpCompletion{token->Event, &token->Status, token};
}

// EFI_INVALID_PARAMETER unless the fragments add up to DataLength and each
// non-empty one has a buffer.
template <typename TransmitData>
EFI_STATUS ToTransmitFragments(const TransmitData* data, std::vector<std::span<const uint8_t>>* out) {
  if (data == nullptr || data->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  // Summed in 64 bits: two lengths of 0x80000000 give 0x100000000, where a 32-bit sum would wrap
  // to 0 and match a DataLength of 0.
  uint64_t total = 0;
  for (UINT32 i = 0; i < data->FragmentCount; ++i) {
    const auto& fragment = data->FragmentTable[i];
    if (fragment.FragmentLength != 0 && fragment.FragmentBuffer == nullptr) return EFI_INVALID_PARAMETER;
    total += fragment.FragmentLength;
    out->emplace_back(static_cast<const uint8_t*>(fragment.FragmentBuffer), fragment.FragmentLength);
  }
  return total == data->DataLength ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

template <typename ReceiveData>
EFI_STATUS ToReceiveFragments(ReceiveData* data, std::vector<TcpReceiveFragment>* out) {
  if (data == nullptr || data->FragmentCount == 0 || data->DataLength == 0) return EFI_INVALID_PARAMETER;
  uint64_t total = 0;
  for (UINT32 i = 0; i < data->FragmentCount; ++i) {
    auto& fragment = data->FragmentTable[i];
    if (fragment.FragmentLength != 0 && fragment.FragmentBuffer == nullptr) return EFI_INVALID_PARAMETER;
    total += fragment.FragmentLength;
    // FragmentLength goes in twice: its address, to be updated later, and its present value as the
    // room in the buffer, which that update must not change.
    out->push_back(TcpReceiveFragment{&fragment.FragmentLength, static_cast<uint8_t*>(fragment.FragmentBuffer),
                                      fragment.FragmentLength});
  }
  return total == data->DataLength ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace tessaro::host::net
