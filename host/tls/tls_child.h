// One child of the TLS service binding: the two protocol tables the driver
// opens, and the session behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "efi/efi_tls.h"
#include "host/pool.h"
#include "host/tls/tls_session.h"

namespace tessaro::host::tls {

class TlsService;
class TlsChild;

// Output buffers the driver frees with FreePool come from the firmware pool.
class PoolAllocator final : public OutputAllocator {
 public:
  explicit PoolAllocator(Pool &pool) : pool_(pool) {}
  void *Allocate(size_t size) override { return pool_.Allocate(size); }
  void Release(void *buffer) override {
    if (buffer != nullptr) pool_.Free(buffer);
  }

 private:
  Pool &pool_;
};

// The memory the driver's protocol pointers point into. Standard layout, so
// that a table pointer leads back to its child.
struct TlsChildInterfaces {
  EFI_TLS_PROTOCOL Tls;
  EFI_TLS_CONFIGURATION_PROTOCOL Configuration;
  TlsChild *Child;
};

class TlsChild {
 public:
  TlsChild(TlsService &service, std::unique_ptr<TlsSession> session);
  ~TlsChild();
  TlsChild(const TlsChild &) = delete;
  TlsChild &operator=(const TlsChild &) = delete;

  // Null for a pointer that is not a live child's table: a stale or foreign
  // pointer gets EFI_INVALID_PARAMETER, never a wild access.
  static TlsChild *FromTls(EFI_TLS_PROTOCOL *tls);
  static TlsChild *FromConfiguration(EFI_TLS_CONFIGURATION_PROTOCOL *configuration);

  EFI_TLS_PROTOCOL *tls() { return &interfaces_.Tls; }
  EFI_TLS_CONFIGURATION_PROTOCOL *configuration() { return &interfaces_.Configuration; }

  TlsSession &session() { return *session_; }
  TlsService &service() { return service_; }
  PoolAllocator &allocator() { return allocator_; }
  // The caller's fragment table as views; kept so that steady traffic does
  // not allocate for it on every record.
  std::vector<ByteView> &fragment_views() { return fragment_views_; }

 private:
  TlsService &service_;
  std::unique_ptr<TlsSession> session_;
  PoolAllocator allocator_;
  std::vector<ByteView> fragment_views_;
  TlsChildInterfaces interfaces_{};
};

// The EFIAPI functions of the two tables (tls_protocol.cpp,
// tls_session_data.cpp, tls_configuration.cpp).
EFI_STATUS EFIAPI TlsSetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                    UINTN DataSize);
EFI_STATUS EFIAPI TlsGetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                    UINTN *DataSize);
EFI_STATUS EFIAPI TlsBuildResponsePacket(EFI_TLS_PROTOCOL *This, UINT8 *RequestBuffer, UINTN RequestSize,
                                         UINT8 *Buffer, UINTN *BufferSize);
EFI_STATUS EFIAPI TlsProcessPacket(EFI_TLS_PROTOCOL *This, EFI_TLS_FRAGMENT_DATA **FragmentTable,
                                   UINT32 *FragmentCount, EFI_TLS_CRYPT_MODE CryptMode);
EFI_STATUS EFIAPI TlsConfigurationSetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE DataType,
                                          VOID *Data, UINTN DataSize);
EFI_STATUS EFIAPI TlsConfigurationGetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE DataType,
                                          VOID *Data, UINTN *DataSize);

}  // namespace tessaro::host::tls
