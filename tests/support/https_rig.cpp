/*
 * Adds to the shared child set-up what HTTPS needs, then hands out caller tokens and polls the
 * network until they complete. The constructor enrols the CA certificates and installs the TLS
 * service and HTTP utilities before it starts the driver. Tokens, response data and body buffers
 * live in deques owned by the rig, because the driver and the events hold raw pointers into them.
 * The clean-up methods null the pointers that they make stale, and ShutDown reads those to decide
 * what is left to take down.
 */
#include "support/https_rig.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "driver/driver_entry.h"
#include "driver/http_service.h"
#include "efi/efi_signature_list.h"
#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/http_utilities.h"
#include "host/tls/tls_service.h"
#include "support/base.h"
#include "support/deferred_call.h"

namespace tessaro::testing {

namespace {

// Converts the first certificate in the text and ignores what follows it. An empty result means
// that nothing could be parsed.
std::vector<uint8_t> PemToDer(const std::string &pem) {
  std::vector<uint8_t> der;
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (certificate != nullptr) {
    // Called without a buffer, i2d_X509 only returns the length; the second call writes the bytes
    // and advances the pointer it is given, hence the separate `out`.
    int length = i2d_X509(certificate, nullptr);
    if (length > 0) {
      der.resize(static_cast<size_t>(length));
      unsigned char *out = der.data();
      i2d_X509(certificate, &out);
    }
    X509_free(certificate);
  }
  BIO_free(bio);
  return der;
}

// One EFI_SIGNATURE_LIST of one X.509 certificate, as the UEFI specification
// lays it out.
void AppendSignatureList(std::vector<uint8_t> &out, const std::vector<uint8_t> &der) {
  const EFI_GUID owner = {0x1a2b3c4d, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
  const UINT32 signature_size = static_cast<UINT32>(sizeof(EFI_GUID) + der.size());
  // The fixed header takes 28 bytes: a 16-byte type GUID and three 4-byte sizes. A 500-byte
  // certificate gives a signature_size of 516 with its owner GUID, and a list_size of 544.
  const UINT32 list_size = 28 + signature_size;
  const size_t start = out.size();
  out.resize(start + list_size);
  // Taken after the resize, which may move the buffer. The fields are written with memcpy because
  // a list that follows a certificate of odd length starts unaligned.
  uint8_t *p = out.data() + start;
  std::memcpy(p, &gEfiCertX509Guid, sizeof(EFI_GUID));
  std::memcpy(p + 16, &list_size, 4);
  const UINT32 header_size = 0;
  std::memcpy(p + 20, &header_size, 4);
  std::memcpy(p + 24, &signature_size, 4);
  std::memcpy(p + 28, &owner, sizeof(EFI_GUID));
  std::memcpy(p + 44, der.data(), der.size());
}

}  // namespace

std::u16string Wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// The base is initialised before options_, so `options` is still whole when its backend and ipv6
// are read.
HttpsRig::HttpsRig(host::Firmware &firmware, HttpsRigOptions options)
    : HttpChildRig(firmware, options.backend, options.ipv6), options_(std::move(options)) {
  if (Failed()) {
    return;
  }
  EFI_STATUS status = EnrollCaCertificates();
  if (EFI_ERROR(status)) {
    Fail("CA certificates", status);
    return;
  }
  status = host::InstallTlsService(firmware);
  // An earlier rig on the same firmware may have installed the service already, which is as good
  // as installing it now.
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    Fail("TLS service", status);
    return;
  }
  status = host::InstallHttpUtilities(firmware);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    Fail("HTTP utilities", status);
    return;
  }
  StartDriver(host::LoadTessaroDriver);
}

HttpsRig::~HttpsRig() { ShutDown(); }

// Tokens come last, since taking down the child or the driver can still signal them and their
// events must be open for that. Whatever a test already took down is null here and skipped, as is
// everything on a second call.
void HttpsRig::ShutDown() {
  if (child_ != nullptr) {
    DestroyChild();
  }
  if (image_ != nullptr) {
    UnloadDriver();
  }
  controller_.reset();
  for (CallerRequest &call : calls_) {
    if (call.token.Event != nullptr) {
      Bs()->CloseEvent(call.token.Event);
      call.token.Event = nullptr;
    }
    // Header lists a Response handed over are the caller's to free.
    if (call.response && call.message.Headers != nullptr) {
      for (UINTN i = 0; i < call.message.HeaderCount; ++i) {
        Bs()->FreePool(call.message.Headers[i].FieldName);
        Bs()->FreePool(call.message.Headers[i].FieldValue);
      }
      Bs()->FreePool(call.message.Headers);
      call.message.Headers = nullptr;
      call.message.HeaderCount = 0;
    }
  }
}

EFI_STATUS HttpsRig::EnrollCaCertificates() {
  if (options_.trusted_ca_pem.empty()) {
    return EFI_SUCCESS;
  }
  std::vector<uint8_t> lists;
  for (const std::string &pem : options_.trusted_ca_pem) {
    std::vector<uint8_t> der = PemToDer(pem);
    // One unreadable certificate fails the whole enrolment before the variable is written.
    if (der.empty()) {
      return EFI_INVALID_PARAMETER;
    }
    AppendSignatureList(lists, der);
  }
  firmware_.variables().Put(std::u16string_view(u"TlsCaCertificate"), gEfiTlsCaCertificateGuid, lists);
  return EFI_SUCCESS;
}

VOID EFIAPI HttpsRig::CountSignal(EFI_EVENT, VOID *context) {
  auto *call = static_cast<CallerRequest *>(context);
  // The count and a copy of the status are stored before on_signal runs, so a callback that reuses
  // the token does not lose them.
  ++call->signals;
  call->statuses.push_back(call->token.Status);
  if (call->on_signal) {
    call->on_signal(*call);
  }
}

CallerRequest &HttpsRig::NewCall() {
  // A deque keeps its elements in place as it grows at the end. The event context and
  // token.Message point into this element, so a vector would not do.
  CallerRequest &call = calls_.emplace_back();
  Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &call, &call.token.Event);
  // Keeps a token that has not completed apart from one that succeeded.
  call.token.Status = EFI_NOT_READY;
  call.token.Message = &call.message;
  return call;
}

CallerRequest &HttpsRig::NewRequest(EFI_HTTP_METHOD method, const std::u16string &url,
                                    std::vector<std::pair<std::string, std::string>> fields, std::string body) {
  CallerRequest &call = NewCall();
  call.url = url;
  call.fields = std::move(fields);
  call.body = std::move(body);
  call.request.Method = method;
  call.request.Url = reinterpret_cast<CHAR16 *>(call.url.data());
  for (auto &field : call.fields) {
    // These pointers lead into the strings of call.fields, so the fields must not be changed once
    // the request is built.
    call.headers.push_back(EFI_HTTP_HEADER{field.first.data(), field.second.data()});
  }
  call.message.Data.Request = &call.request;
  call.message.HeaderCount = call.headers.size();
  // Read after the loop, because push_back may have moved the array.
  call.message.Headers = call.headers.empty() ? nullptr : call.headers.data();
  call.message.BodyLength = call.body.size();
  call.message.Body = call.body.empty() ? nullptr : call.body.data();
  return call;
}

CallerRequest &HttpsRig::NewBodyOnly(std::string body) {
  CallerRequest &call = NewCall();
  call.body = std::move(body);
  call.message.BodyLength = call.body.size();
  call.message.Body = call.body.empty() ? nullptr : call.body.data();
  return call;
}

CallerRequest &HttpsRig::NewResponse(size_t body_room) {
  CallerRequest &call = NewCall();
  call.response = true;
  EFI_HTTP_RESPONSE_DATA &data = response_data_.emplace_back();
  call.message.Data.Response = &data;
  // With no room asked for, Body stays null and BodyLength 0.
  if (body_room != 0) {
    std::vector<uint8_t> &room = body_buffers_.emplace_back(body_room);
    call.message.Body = room.data();
    call.message.BodyLength = room.size();
  }
  return call;
}

void HttpsRig::PollOnce() {
  // After the child is gone PollUntil merely idles until its condition holds or the limit passes.
  if (instance_ == nullptr) {
    return;
  }
  if (instance_->State == HttpStateConnected) {
    http_->Poll(http_);
    return;
  }
  if (instance_->LocalAddressIsIPv6 && instance_->Tcp6Interface != nullptr) {
    instance_->Tcp6Interface->Poll(instance_->Tcp6Interface);
  } else if (!instance_->LocalAddressIsIPv6 && instance_->Tcp4Interface != nullptr) {
    instance_->Tcp4Interface->Poll(instance_->Tcp4Interface);
  }
  firmware_.deferred_calls().Dispatch();
}

bool HttpsRig::PollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the first poll and again on return, so it may run twice in a
  // row and should have no side effects.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    PollOnce();
    firmware_.Idle();
  }
  return done();
}

EFI_STATUS HttpsRig::Unconfigure() { return http_->Configure(http_, nullptr); }

EFI_STATUS HttpsRig::DestroyChild() {
  EFI_STATUS status = service_binding_->DestroyChild(service_binding_, child_);
  if (!EFI_ERROR(status)) {
    child_ = nullptr;
    http_ = nullptr;
    instance_ = nullptr;
  }
  return status;
}

// The driver's bindings manage the controller's TCP children (the service's
// own, opened BY_DRIVER); disconnecting those is what stops the driver.
EFI_STATUS HttpsRig::Disconnect() {
  HttpService *service = ServiceOfBinding(service_binding_);
  // Both handles are copied out first, so the loop does not read the service again while the
  // driver is being stopped.
  EFI_HANDLE children[] = {service->Tcp4ServiceChild, service->Tcp6ServiceChild};
  EFI_STATUS status = EFI_SUCCESS;
  for (EFI_HANDLE child : children) {
    // A null handle means there is no child for that IP version. The first failure ends the
    // disconnecting and leaves the rig's pointers as they were.
    if (child != nullptr && !EFI_ERROR(status)) {
      status = Bs()->DisconnectController(child, nullptr, nullptr);
    }
  }
  // image_ is kept, as the driver is still loaded and ShutDown has to unload it.
  if (!EFI_ERROR(status)) {
    child_ = nullptr;
    http_ = nullptr;
    instance_ = nullptr;
    service_binding_ = nullptr;
  }
  return status;
}

EFI_STATUS HttpsRig::UnloadDriver() {
  EFI_STATUS status = firmware_.UnloadImage(image_);
  if (!EFI_ERROR(status)) {
    image_ = nullptr;
    child_ = nullptr;
    http_ = nullptr;
    instance_ = nullptr;
    service_binding_ = nullptr;
  }
  return status;
}

}  // namespace tessaro::testing
