// A child of the controller's service bindings, whatever its protocol.
#pragma once

#include "efi/efi_types.h"

namespace tessaro::host::net {

struct ChildRecord {
  virtual ~ChildRecord() = default;
  virtual const EFI_GUID& Guid() const = 0;
  virtual void* Interface() = 0;
  // Ends every pending token (EFI_ABORTED) before the child is freed.
  virtual void Shutdown() = 0;
  // DestroyChild is under way: a nested DestroyChild of the same child (a
  // driver's Stop run by the uninstall) succeeds without doing it twice.
  bool destroying = false;
};

}  // namespace tessaro::host::net
