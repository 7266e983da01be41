/*
 * Runs the transport of one HTTP instance for a test, with the driver loaded into this process.
 * Each wrap is paired with a caller token whose event counts its signals, and that count later
 * decides both whether the token is done and who must free the wrap. Tests configure or connect
 * first and then poll, since polling goes through the instance's TCP interface. Teardown undoes
 * the set-up in reverse, from the instance's configuration to the controller.
 */
#include "support/transport_rig.h"

#include <cstring>

#include "driver/driver_entry.h"
#include "driver/http_service.h"
#include "host/firmware.h"
#include "support/base.h"
#include "support/deferred_call.h"
#include "support/fake_tls.h"
#include "tcp/tcp_connection.h"
#include "tls/tls_session.h"

namespace tessaro::testing {

namespace {

// Clearing the handle makes a second call on the same event do nothing.
void CloseIfSet(EFI_EVENT &event) {
  if (event != nullptr) {
    gBS->CloseEvent(event);
    event = nullptr;
  }
}

// The transport tests call the driver's own functions on its instance, so
// the driver is the one linked into this process, started from its entry
// point, whichever driver LoadTessaroDriver would load.
EFI_STATUS LoadDriverEntry(host::Firmware &firmware, EFI_HANDLE *image) {
  return firmware.LoadImage(TessaroDriverEntry, image);
}

}  // namespace

TransportRig::TransportRig(host::Firmware &firmware, TransportRigOptions options)
    : HttpChildRig(firmware, options.backend, options.ipv6), options_(options) {
  // When the base rig has already failed, the driver is not started, and Status() is left to
  // report that first failure.
  if (!Failed()) {
    StartDriver(LoadDriverEntry);
  }
}

TransportRig::~TransportRig() { TearDown(); }

// Each step is skipped when its handle is unset, so a rig that failed half-way can still be torn
// down.
void TransportRig::TearDown() {
  if (http_ != nullptr) {
    // Unconfiguring shuts the connection, which completes sends in flight;
    // their completions run before the wraps that never went out are freed.
    http_->Configure(http_, nullptr);
    if (gDeferredCall != nullptr) {
      DeferredCallDispatch();
    }
  }
  for (CallerToken &caller : tokens_) {
    // A signal count of zero means the send never completed, so the wrap still belongs to the rig.
    // Once signalled, the wrap may already be freed and must not be dereferenced here.
    if (caller.signals == 0 && caller.wrap != nullptr) {
      CloseIfSet(caller.wrap->Tcp4SendToken.CompletionToken.Event);
      CloseIfSet(caller.wrap->Tcp6SendToken.CompletionToken.Event);
      FreePoolBytes(caller.wrap->Tcp4SendData.FragmentTable[0].FragmentBuffer);
      FreePoolBytes(caller.wrap->Tcp6SendData.FragmentTable[0].FragmentBuffer);
      FreePoolBytes(caller.wrap);
    }
    CloseIfSet(caller.token.Event);
  }
  tokens_.clear();
  if (child_ != nullptr) {
    service_binding_->DestroyChild(service_binding_, child_);
    child_ = nullptr;
  }
  if (image_ != nullptr) {
    // Unload disconnects the driver from every handle it manages.
    firmware_.UnloadImage(image_);
    image_ = nullptr;
  }
  controller_.reset();
}

EFI_HANDLE TransportRig::Agent() const {
  HttpService *service = ServiceOfBinding(service_binding_);
  return options_.ipv6 ? service->Ip6BindingHandle : service->Ip4BindingHandle;
}

VOID EFIAPI TransportRig::CountSignal(EFI_EVENT, VOID *context) { ++static_cast<CallerToken *>(context)->signals; }

HttpTokenWrap *TransportRig::NewWrap() {
  // A deque keeps its elements in place as it grows. The event context and the wrap both hold
  // pointers into this entry, which a vector would invalidate on reallocation.
  CallerToken &caller = tokens_.emplace_back();
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &caller, &caller.token.Event);
  // A status that is still EFI_NOT_READY shows that no completion has written the token.
  caller.token.Status = EFI_NOT_READY;
  caller.wrap = AllocateZeroRecord<HttpTokenWrap>();
  caller.wrap->CallerToken = &caller.token;
  caller.wrap->Owner = instance_;
  return caller.wrap;
}

bool TransportRig::TokenDone(const HttpTokenWrap *wrap, EFI_STATUS *status) const {
  // Only the wrap's address is compared, so asking about a wrap that its completion has freed is
  // allowed.
  for (const CallerToken &caller : tokens_) {
    if (caller.wrap == wrap && caller.signals > 0) {
      if (status != nullptr) {
        *status = caller.token.Status;
      }
      return true;
    }
  }
  return false;
}

EFI_STATUS TransportRig::ApplySettings(const host::net::LinkAddress &server, HttpTokenWrap *wrap) {
  instance_->ServerPort = server.port;
  if (options_.ipv6) {
    std::memcpy(instance_->ServerIp6.Addr, server.bytes.data(), 16);
    return ApplyTcp6Settings(instance_, wrap);
  }
  std::memcpy(instance_->ServerIp4.Addr, server.bytes.data(), 4);
  return ApplyTcp4Settings(instance_, wrap);
}

EFI_STATUS TransportRig::Connect(const host::net::LinkAddress &server, HttpTokenWrap *wrap) {
  EFI_STATUS status = ApplySettings(server, wrap);
  return EFI_ERROR(status) ? status : AwaitTcpOpen(instance_);
}

EFI_STATUS TransportRig::UseTls(FakeTls &tls) {
  instance_->TlsInterface = tls.Protocol();
  instance_->TlsConfigInterface = tls.Configuration();
  return TlsCreateIoTokens(instance_);
}

void TransportRig::PollOnce() {
  if (options_.ipv6) {
    instance_->Tcp6Interface->Poll(instance_->Tcp6Interface);
  } else {
    instance_->Tcp4Interface->Poll(instance_->Tcp4Interface);
  }
  // Calls deferred during this poll run in the same round, before PollUntil tests its condition
  // again.
  DeferredCallDispatch();
}

}  // namespace tessaro::testing
