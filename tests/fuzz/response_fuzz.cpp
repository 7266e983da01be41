// A whole exchange of the driver with a server that sends arbitrary bytes.
// Each input boots a firmware on the virtual clock with the driver, an
// in-memory network and a TLS layer whose cipher is the identity (the
// FakeTls of the tests), makes one GET (or HEAD) request and reads the
// response with a header call and body calls, then takes everything down.
//
// Input: byte 0 picks the method, the caller's body room and how the server
// ends (FIN, RST or silence). The rest is the server's stream after the
// handshake, as records: two bytes of header (bit 15: the bytes go on the
// wire as they are, no record header added; bit 14: the record shares a TCP
// segment with the next one; bits 13-0: the length), then that many bytes
// (fewer at the end of the input). So the split into records and segments
// comes from the input.
//
// A finding: a crash or sanitizer report, a token completed more or less
// than once, a call that delivers more than it was given room for, a body
// call that returns while saying it delivered nothing forever, a leak, a
// pool error or a firmware fault at shutdown.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/http_service.h"
#include "efi/efi.h"
#include "efi/efi_http.h"
#include "efi/efi_pcd.h"
#include "efi/efi_tls.h"
#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/http_utilities.h"
#include "host/net/fabric.h"
#include "host/net/host_table.h"
#include "host/net/network_controller.h"
#include "host/service_binding.h"
#include "support/base.h"
#include "support/fake_tls.h"
#include "tls/pcd.h"

namespace {

using tessaro::host::Firmware;
using tessaro::host::net::FabricConnection;
using tessaro::testing::FakeTls;
using tessaro::testing::TlsRecord;

[[noreturn]] void Finding(const char *what) {
  std::fprintf(stderr, "response_fuzz: %s\n", what);
  std::abort();
}

struct Plan {
  EFI_HTTP_METHOD method = HttpMethodGet;
  size_t room = 0;
  enum class End { kFin, kReset, kSilence } end = End::kFin;
  std::vector<std::string> segments;
};

Plan ReadPlan(const uint8_t *data, size_t size) {
  static const size_t kRooms[] = {1, 7, 100, 4096, 65536};
  Plan plan;
  plan.method = (data[0] & 0x80) != 0 ? HttpMethodHead : HttpMethodGet;
  plan.room = kRooms[(data[0] & 0x0F) % 5];
  plan.end = static_cast<Plan::End>(((data[0] >> 4) & 0x03) % 3);
  size_t at = 1;
  std::string segment;
  while (at + 2 <= size) {
    const unsigned header = unsigned(data[at]) << 8 | data[at + 1];
    at += 2;
    size_t length = header & 0x3FFF;
    if (length > size - at) length = size - at;
    std::string bytes(reinterpret_cast<const char *>(data + at), length);
    at += length;
    segment += (header & 0x8000) != 0 ? bytes : TlsRecord(23, bytes);
    if ((header & 0x4000) == 0 && !segment.empty()) {
      plan.segments.push_back(std::move(segment));
      segment.clear();
    }
  }
  if (!segment.empty()) plan.segments.push_back(std::move(segment));
  return plan;
}

// The server: a handshake record answers the ClientHello; the plan's
// segments answer the request, and then the end it names.
class FuzzPeer final : public tessaro::host::net::FabricPeer {
 public:
  explicit FuzzPeer(const Plan &plan) : plan_(plan) {}
  void OnReceive(FabricConnection &connection) override {
    received_ += connection.TakeReceived();
    if (!hello_answered_) {
      hello_answered_ = true;
      received_.clear();
      connection.Send(TlsRecord(22, "server hello"));
      return;
    }
    if (answered_ || received_.find("\r\n\r\n") == std::string::npos) return;
    answered_ = true;
    for (const std::string &segment : plan_.segments) connection.Send(segment);
    if (plan_.end == Plan::End::kFin) connection.Finish();
    if (plan_.end == Plan::End::kReset) connection.Reset();
  }

 private:
  const Plan &plan_;
  std::string received_;
  bool hello_answered_ = false;
  bool answered_ = false;
};

struct Call {
  EFI_HTTP_TOKEN token{};
  EFI_HTTP_MESSAGE message{};
  EFI_HTTP_REQUEST_DATA request{};
  EFI_HTTP_RESPONSE_DATA response{};
  int signals = 0;
};

VOID EFIAPI CountSignal(EFI_EVENT, VOID *context) { ++static_cast<Call *>(context)->signals; }

// One exchange over a booted firmware; every object it makes is gone when
// it returns.
void Exchange(Firmware &firmware, const Plan &plan) {
  EFI_BOOT_SERVICES *bs = firmware.BootServices();
  firmware.pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 5);
  firmware.pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify, 1);
  if (EFI_ERROR(tessaro::host::InstallHttpUtilities(firmware))) Finding("HTTP utilities");

  // The platform's TLS: one fake per child.
  std::vector<std::unique_ptr<FakeTls>> sessions;
  tessaro::host::ServiceBinding tls_service(
      firmware, gEfiTlsServiceBindingProtocolGuid,
      [&](std::vector<tessaro::host::ProtocolInterface> &protocols, void **context) {
        auto &fake = sessions.emplace_back(std::make_unique<FakeTls>());
        fake->build_answers.push_back({.output = TlsRecord(22, "client hello")});
        fake->build_answers.push_back({.output = "", .state_after = EfiTlsSessionDataTransferring});
        protocols = {{&gEfiTlsProtocolGuid, fake->Protocol()},
                     {&gEfiTlsConfigurationProtocolGuid, fake->Configuration()}};
        *context = fake.get();
        return EFI_SUCCESS;
      },
      [](void *) {});
  EFI_HANDLE tls_handle = nullptr;
  if (EFI_ERROR(tls_service.Install(&tls_handle))) Finding("TLS service");

  auto controller = std::make_unique<tessaro::host::NetworkController>(
      firmware, tessaro::host::NetworkControllerOptions{.backend = tessaro::host::NetBackend::kFabric});
  controller->Hosts().Add("origin.test", "10.0.0.2");
  controller->Fabric()->Listen(tessaro::host::net::LinkAddress::V4(10, 0, 0, 2, 443),
                               [&plan](const tessaro::host::net::LinkAddress &) {
                                 return tessaro::host::net::FabricAnswer::Accept(std::make_unique<FuzzPeer>(plan));
                               });

  EFI_HANDLE image = nullptr;
  if (EFI_ERROR(tessaro::host::LoadTessaroDriver(firmware, &image))) Finding("driver entry");
  if (EFI_ERROR(bs->ConnectController(controller->Handle(), nullptr, nullptr, FALSE))) Finding("connect");
  void *interface = nullptr;
  bs->HandleProtocol(controller->Handle(), &gEfiHttpServiceBindingProtocolGuid, &interface);
  auto *binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(interface);
  EFI_HANDLE child = nullptr;
  if (binding == nullptr || EFI_ERROR(binding->CreateChild(binding, &child))) Finding("CreateChild");
  bs->HandleProtocol(child, &gEfiHttpProtocolGuid, &interface);
  auto *http = static_cast<EFI_HTTP_PROTOCOL *>(interface);
  EFI_HTTPv4_ACCESS_POINT access{};
  access.UseDefaultAddress = TRUE;
  EFI_HTTP_CONFIG_DATA configuration{};
  configuration.HttpVersion = HttpVersion11;
  configuration.AccessPoint.IPv4Node = &access;
  if (EFI_ERROR(http->Configure(http, &configuration))) Finding("Configure");

  std::vector<std::unique_ptr<Call>> calls;
  auto new_call = [&] {
    auto &call = calls.emplace_back(std::make_unique<Call>());
    bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, call.get(), &call->token.Event);
    call->token.Status = EFI_NOT_READY;
    call->token.Message = &call->message;
    return call.get();
  };

  std::u16string url = u"https://origin.test/fuzz";
  EFI_HTTP_HEADER host = {const_cast<CHAR8 *>("Host"), const_cast<CHAR8 *>("origin.test")};
  Call *request = new_call();
  request->request.Method = plan.method;
  request->request.Url = reinterpret_cast<CHAR16 *>(url.data());
  request->message.Data.Request = &request->request;
  request->message.HeaderCount = 1;
  request->message.Headers = &host;
  EFI_STATUS status = http->Request(http, &request->token);
  if (!EFI_ERROR(status)) {
    for (int round = 0; round < 100000 && request->signals == 0; ++round) {
      http->Poll(http);
      firmware.Idle();
    }
    if (request->signals != 1) Finding("the request's token did not complete exactly once");
  }

  std::vector<uint8_t> room(plan.room);
  auto response_call = [&](bool header) {
    Call *call = new_call();
    if (header) call->message.Data.Response = &call->response;
    call->message.Body = room.data();
    call->message.BodyLength = room.size();
    EFI_STATUS result = http->Response(http, &call->token);
    // A call refused before it takes the token leaves it alone; every other
    // call completes it once, before it returns.
    if (call->signals > 1 || (call->signals == 0 && !EFI_ERROR(result))) Finding("a Response token's completion");
    if (call->signals == 1 && call->token.Status != result && call->token.Status != EFI_HTTP_ERROR) {
      Finding("a token's status differs from the status returned");
    }
    if (!EFI_ERROR(result) && call->message.BodyLength > room.size()) Finding("more body than room");
    return std::make_pair(result, call->message.BodyLength);
  };
  if (!EFI_ERROR(status)) {
    auto [result, delivered] = response_call(true);
    // Body calls until one fails; calls that bring nothing end the reading
    // too (the caller's own framing would have stopped).
    for (int call = 0; call < 200 && !EFI_ERROR(result); ++call) {
      std::tie(result, delivered) = response_call(false);
      if (!EFI_ERROR(result) && delivered == 0) break;
    }
  }

  std::vector<int> signals;
  for (const auto &call : calls) signals.push_back(call->signals);
  http->Configure(http, nullptr);
  binding->DestroyChild(binding, child);
  firmware.UnloadImage(image);
  controller.reset();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i]->signals != signals[i]) Finding("a token completed again at clean-up");
    bs->CloseEvent(calls[i]->token.Event);
    if (calls[i]->message.Data.Response != nullptr && calls[i]->message.Headers != nullptr && i > 0) {
      for (UINTN h = 0; h < calls[i]->message.HeaderCount; ++h) {
        bs->FreePool(calls[i]->message.Headers[h].FieldName);
        bs->FreePool(calls[i]->message.Headers[h].FieldValue);
      }
      bs->FreePool(calls[i]->message.Headers);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  const Plan plan = ReadPlan(Data, Size);
  tessaro::host::FirmwareOptions options;
  options.virtual_clock = true;
  options.report_at_shutdown = false;
  options.stuck_idle_limit = 1000;
  {
    Firmware firmware(options);
    gST = firmware.SystemTable();
    gBS = firmware.BootServices();
    gRT = firmware.RuntimeServices();
    Exchange(firmware, plan);
    firmware.Shutdown();
    const std::string report = firmware.Report();
    if (!report.empty()) {
      std::fprintf(stderr, "%s", report.c_str());
      Finding("the firmware was left unclean");
    }
  }
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  return 0;
}
