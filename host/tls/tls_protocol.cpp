// EFI_TLS_PROTOCOL.BuildResponsePacket and ProcessPacket: the record traffic
// of a child, with the UEFI argument rules, and the output fragment table
// allocated from the pool for the caller to free.
#include <cstdint>
#include <vector>

#include "host/enum_value.h"
#include "host/tls/tls_child.h"
#include "host/tls/tls_service_internal.h"

namespace tessaro::host::tls {
namespace {

// Tells the service how a handshake ended, or that a session failed, so the
// verdict outlives the child for the host's tools.
void NoteTransition(TlsChild &child, EFI_TLS_SESSION_STATE before) {
  const EFI_TLS_SESSION_STATE after = child.session().state();
  if (before == after) return;
  if (after == EfiTlsSessionHandShaking) child.service().NoteHandshakeBegun();
  if (before == EfiTlsSessionHandShaking) {
    child.service().NoteHandshakeEnd(child.session());
  } else if (after == EfiTlsSessionError) {
    child.service().NoteFailure(child.session());
  }
}

// A fragment table as byte views; false for an entry that claims bytes at a
// null address, or a total that one output fragment could not describe.
bool ViewsOf(const EFI_TLS_FRAGMENT_DATA *table, UINT32 count, std::vector<ByteView> &views) {
  // Output grows by at most one record header and expansion per input record,
  // so an input this far below 4 GiB cannot make an output beyond it.
  constexpr uint64_t kMaxInput = UINT32_MAX / 2;
  uint64_t total = 0;
  views.clear();
  for (UINT32 i = 0; i < count; ++i) {
    const EFI_TLS_FRAGMENT_DATA &fragment = table[i];
    if (fragment.FragmentLength != 0 && fragment.FragmentBuffer == nullptr) return false;
    total += fragment.FragmentLength;
    views.emplace_back(static_cast<const uint8_t *>(fragment.FragmentBuffer), fragment.FragmentLength);
  }
  return total <= kMaxInput;
}

}  // namespace

EFI_STATUS EFIAPI TlsBuildResponsePacket(EFI_TLS_PROTOCOL *This, UINT8 *RequestBuffer, UINTN RequestSize,
                                         UINT8 *Buffer, UINTN *BufferSize) {
  TlsChild *child = TlsChild::FromTls(This);
  if (child == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0) ||
      ((RequestBuffer == nullptr) != (RequestSize == 0))) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_TLS_SESSION_STATE before = child->session().state();
  size_t size = *BufferSize;
  const EFI_STATUS status = child->session().BuildResponse(ByteView(RequestBuffer, RequestSize), Buffer, &size);
  *BufferSize = size;
  NoteTransition(*child, before);
  return status;
}

EFI_STATUS EFIAPI TlsProcessPacket(EFI_TLS_PROTOCOL *This, EFI_TLS_FRAGMENT_DATA **FragmentTable,
                                   UINT32 *FragmentCount, EFI_TLS_CRYPT_MODE CryptMode) {
  TlsChild *child = TlsChild::FromTls(This);
  const uint32_t mode = RawEnum(CryptMode);
  if (child == nullptr || FragmentTable == nullptr || *FragmentTable == nullptr || FragmentCount == nullptr ||
      *FragmentCount == 0 || (mode != EfiTlsEncrypt && mode != EfiTlsDecrypt)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<ByteView> &views = child->fragment_views();
  if (!ViewsOf(*FragmentTable, *FragmentCount, views)) return EFI_INVALID_PARAMETER;

  // The new table is had before any record is touched: once OpenSSL has
  // encrypted or decrypted, there is no giving the records back.
  PoolAllocator &pool = child->allocator();
  auto *table = static_cast<EFI_TLS_FRAGMENT_DATA *>(pool.Allocate(sizeof(EFI_TLS_FRAGMENT_DATA)));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;

  const EFI_TLS_SESSION_STATE before = child->session().state();
  OutputBuffer output;
  const EFI_STATUS status = mode == EfiTlsEncrypt ? child->session().Encrypt(views, pool, &output)
                                                  : child->session().Decrypt(views, pool, &output);
  NoteTransition(*child, before);
  if (EfiError(status)) {
    pool.Release(table);
    return status;
  }
  if (mode == EfiTlsDecrypt) child->service().NotePlaintext(output.data, output.size);
  // The caller's table and buffers stay the caller's; it frees this table
  // and the fragment buffer in it.
  table->FragmentLength = static_cast<UINT32>(output.size);
  table->FragmentBuffer = output.data;
  *FragmentTable = table;
  *FragmentCount = 1;
  return EFI_SUCCESS;
}

}  // namespace tessaro::host::tls
