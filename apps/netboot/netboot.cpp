// netboot: a UEFI application that downloads one URL through the firmware's
// EFI_HTTP_PROTOCOL, as a boot manager fetches its next stage, and says what
// it received. It knows the HTTP driver only through UEFI: the service
// binding it finds by LocateHandleBuffer, one child, Request and Response
// with token events at TPL_CALLBACK.
//
//   load options: [words...] URL [words...]   (the first word with "://")
//   ConOut:       netboot: GET URL: HTTP 200, N bytes (chunked), CRC-32 xxxxxxxx
//   exit status:  the transfer's: EFI_SUCCESS, or the first error, with
//                 exit data naming the step that failed

#include "efi/efi.h"

#include "body_framing.h"
#include "text.h"

namespace netboot {

namespace {

constexpr UINTN kLongestUrl = 2048;
constexpr UINTN kLongestAuthority = 256;
constexpr UINTN kBodyBufferSize = 64 * 1024;
// Each token gets this long; the driver has its own time limits inside.
constexpr UINT64 kTokenTimeout100ns = 60ull * 10 * 1000 * 1000;
// Pieces without a byte in a row before the body is taken as cut short.
constexpr int kMostEmptyPieces = 256;

struct Download {
  EFI_HANDLE Image = nullptr;
  EFI_SYSTEM_TABLE *St = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;

  CHAR16 Url[kLongestUrl + 1] = {};
  CHAR8 Authority[kLongestAuthority + 1] = {};
  CHAR8 HostName[5] = {'H', 'o', 's', 't', 0};

  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_HTTP_PROTOCOL *Http = nullptr;
  EFI_EVENT RequestEvent = nullptr;
  EFI_EVENT ResponseEvent = nullptr;
  EFI_EVENT Timer = nullptr;
  volatile bool RequestDone = false;
  volatile bool ResponseDone = false;
  UINT8 *Body = nullptr; // pool, kBodyBufferSize

  UINT32 StatusCode = 0;
  BodyFraming Framing;
  const char *Step = "reading the load options";
};

VOID EFIAPI MarkDone(EFI_EVENT, VOID *Context) {
  *static_cast<volatile bool *>(Context) = true;
}

bool IsSpace(CHAR16 C) {
  return C == ' ' || C == '\t' || C == 0;
}

// The first word of the load options that holds "://", into Url, and the
// authority after it into Authority.
EFI_STATUS ReadUrl(Download &D) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = D.Bs->HandleProtocol(D.Image, &gEfiLoadedImageProtocolGuid,
                                           reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  const UINTN Count = Options != nullptr ? Loaded->LoadOptionsSize / sizeof(CHAR16) : 0;
  for (UINTN Start = 0; Start < Count;) {
    UINTN End = Start;
    bool HasScheme = false;
    while (End < Count && !IsSpace(Options[End])) {
      HasScheme |= End + 2 < Count && Options[End] == ':' && Options[End + 1] == '/' &&
                   Options[End + 2] == '/';
      ++End;
    }
    if (HasScheme && End - Start <= kLongestUrl) {
      for (UINTN I = Start; I < End; ++I) {
        D.Url[I - Start] = Options[I];
      }
      D.Url[End - Start] = 0;
      break;
    }
    Start = End + 1;
  }
  if (D.Url[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN At = 0;
  while (!(D.Url[At] == ':' && D.Url[At + 1] == '/' && D.Url[At + 2] == '/')) {
    ++At;
  }
  At += 3;
  UINTN Length = 0;
  for (; D.Url[At] != 0 && D.Url[At] != '/' && D.Url[At] != '?' && D.Url[At] != '#'; ++At) {
    if (D.Url[At] > 0x7E || Length == kLongestAuthority) {
      return EFI_INVALID_PARAMETER;
    }
    D.Authority[Length++] = static_cast<CHAR8>(D.Url[At]);
  }
  D.Authority[Length] = 0;
  return Length != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The first HTTP service that gives a child.
EFI_STATUS CreateChild(Download &D) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = D.Bs->LocateHandleBuffer(ByProtocol, &gEfiHttpServiceBindingProtocolGuid,
                                               nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN I = 0; I < Count && D.Child == nullptr; ++I) {
    Status = D.Bs->HandleProtocol(Handles[I], &gEfiHttpServiceBindingProtocolGuid,
                                  reinterpret_cast<VOID **>(&D.Binding));
    if (!EFI_ERROR(Status)) {
      Status = D.Binding->CreateChild(D.Binding, &D.Child);
    }
    if (EFI_ERROR(Status)) {
      D.Binding = nullptr;
      D.Child = nullptr;
    }
  }
  D.Bs->FreePool(Handles);
  if (!EFI_ERROR(Status)) {
    Status = D.Bs->HandleProtocol(D.Child, &gEfiHttpProtocolGuid,
                                  reinterpret_cast<VOID **>(&D.Http));
  }
  return Status;
}

EFI_STATUS Configure(Download &D) {
  EFI_HTTPv4_ACCESS_POINT Access4 = {};
  EFI_HTTPv6_ACCESS_POINT Access6 = {};
  Access4.UseDefaultAddress = TRUE;
  EFI_HTTP_CONFIG_DATA Config = {};
  Config.HttpVersion = HttpVersion11;
  Config.TimeOutMillisec = 30 * 1000;
  // A bracketed host is an IPv6 literal; a name or an IPv4 address goes
  // over IPv4.
  Config.LocalAddressIsIPv6 = D.Authority[0] == '[' ? TRUE : FALSE;
  if (Config.LocalAddressIsIPv6) {
    Config.AccessPoint.IPv6Node = &Access6;
  } else {
    Config.AccessPoint.IPv4Node = &Access4;
  }
  return D.Http->Configure(D.Http, &Config);
}

// Polls the driver until Done is set by the token's notify function, or
// the time limit passes (the token is cancelled then).
EFI_STATUS Wait(Download &D, EFI_HTTP_TOKEN &Token, volatile bool &Done) {
  EFI_STATUS Status = D.Bs->SetTimer(D.Timer, TimerRelative, kTokenTimeout100ns);
  while (!EFI_ERROR(Status) && !Done) {
    if (D.Bs->CheckEvent(D.Timer) == EFI_SUCCESS) {
      D.Http->Cancel(D.Http, &Token);
      Status = EFI_TIMEOUT;
      break;
    }
    D.Http->Poll(D.Http);
  }
  D.Bs->SetTimer(D.Timer, TimerCancel, 0);
  return EFI_ERROR(Status) ? Status : Token.Status;
}

void FreeHeaders(Download &D, EFI_HTTP_MESSAGE &Message) {
  if (Message.Headers != nullptr) {
    for (UINTN I = 0; I < Message.HeaderCount; ++I) {
      D.Bs->FreePool(Message.Headers[I].FieldName);
      D.Bs->FreePool(Message.Headers[I].FieldValue);
    }
    D.Bs->FreePool(Message.Headers);
  }
  Message.Headers = nullptr;
  Message.HeaderCount = 0;
}

EFI_STATUS SendRequest(Download &D) {
  EFI_HTTP_REQUEST_DATA Request = {HttpMethodGet, D.Url};
  EFI_HTTP_HEADER Host = {D.HostName, D.Authority};
  EFI_HTTP_MESSAGE Message = {};
  Message.Data.Request = &Request;
  Message.HeaderCount = 1;
  Message.Headers = &Host;
  EFI_HTTP_TOKEN Token = {D.RequestEvent, EFI_NOT_READY, &Message};
  D.RequestDone = false;
  EFI_STATUS Status = D.Http->Request(D.Http, &Token);
  return EFI_ERROR(Status) ? Status : Wait(D, Token, D.RequestDone);
}

// One Response call; Message says what is wanted (the header, or body bytes).
EFI_STATUS Receive(Download &D, EFI_HTTP_MESSAGE &Message) {
  EFI_HTTP_TOKEN Token = {D.ResponseEvent, EFI_NOT_READY, &Message};
  D.ResponseDone = false;
  EFI_STATUS Status = D.Http->Response(D.Http, &Token);
  return EFI_ERROR(Status) ? Status : Wait(D, Token, D.ResponseDone);
}

// The header first, on its own: a body buffer in that call would have the
// driver wait for body bytes even when there are none. A status of 300 or
// more completes the token with EFI_HTTP_ERROR; its body is still read, and
// that status is the transfer's.
EFI_STATUS ReceiveHeader(Download &D, EFI_STATUS &Outcome) {
  EFI_HTTP_RESPONSE_DATA Response = {};
  EFI_HTTP_MESSAGE Message = {};
  Message.Data.Response = &Response;
  EFI_STATUS Status = Receive(D, Message);
  Outcome = Status;
  if (Status == EFI_HTTP_ERROR) {
    Status = EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    D.StatusCode = Response.StatusCode;
    const unsigned Number = StatusNumber(Response.StatusCode);
    const bool NoBody = Number == 204 || Number == 304 || (Number >= 100 && Number < 200);
    D.Step = "reading the body's framing";
    Status = D.Framing.Start(Message.Headers, Message.HeaderCount, NoBody);
  }
  FreeHeaders(D, Message);
  return Status;
}

// Body pieces of a response with a status of 300 or more complete with
// EFI_HTTP_ERROR too: that is the status, not a failure to read.
EFI_STATUS ReceiveBody(Download &D, bool ErrorStatus) {
  EFI_STATUS Status = EFI_SUCCESS;
  int EmptyInARow = 0;
  while (!EFI_ERROR(Status) && !D.Framing.Complete()) {
    EFI_HTTP_MESSAGE Message = {};
    Message.Body = D.Body;
    Message.BodyLength = kBodyBufferSize;
    Status = Receive(D, Message);
    if (Status == EFI_HTTP_ERROR && ErrorStatus) {
      Status = EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Message.BodyLength == 0) {
      Status = ++EmptyInARow > kMostEmptyPieces ? EFI_END_OF_FILE : EFI_SUCCESS;
      continue;
    }
    EmptyInARow = 0;
    Status = D.Framing.Feed(D.Body, Message.BodyLength);
  }
  return Status;
}

EFI_STATUS Transfer(Download &D, EFI_STATUS &Outcome) {
  EFI_STATUS Status = ReadUrl(D);
  if (!EFI_ERROR(Status)) {
    D.Step = "creating the token events";
    Status = D.Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone,
                               const_cast<bool *>(&D.RequestDone), &D.RequestEvent);
  }
  if (!EFI_ERROR(Status)) {
    Status = D.Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone,
                               const_cast<bool *>(&D.ResponseDone), &D.ResponseEvent);
  }
  if (!EFI_ERROR(Status)) {
    Status = D.Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &D.Timer);
  }
  if (!EFI_ERROR(Status)) {
    D.Step = "allocating the body buffer";
    Status = D.Bs->AllocatePool(EfiLoaderData, kBodyBufferSize, reinterpret_cast<VOID **>(&D.Body));
  }
  if (!EFI_ERROR(Status)) {
    D.Step = "finding an HTTP service and creating a child";
    Status = CreateChild(D);
  }
  if (!EFI_ERROR(Status)) {
    D.Step = "configuring the HTTP child";
    Status = Configure(D);
  }
  if (!EFI_ERROR(Status)) {
    D.Step = "sending the request";
    Status = SendRequest(D);
  }
  if (!EFI_ERROR(Status)) {
    D.Step = "receiving the response header";
    Status = ReceiveHeader(D, Outcome);
  }
  if (!EFI_ERROR(Status)) {
    D.Step = "receiving the body";
    Status = ReceiveBody(D, Outcome == EFI_HTTP_ERROR);
  }
  if (EFI_ERROR(Status)) {
    Outcome = Status;
  }
  return Status;
}

// Everything Transfer made, whatever step it reached.
void Release(Download &D) {
  if (D.Child != nullptr) {
    D.Binding->DestroyChild(D.Binding, D.Child);
  }
  EFI_EVENT Events[] = {D.RequestEvent, D.ResponseEvent, D.Timer};
  for (EFI_EVENT Event : Events) {
    if (Event != nullptr) {
      D.Bs->CloseEvent(Event);
    }
  }
  if (D.Body != nullptr) {
    D.Bs->FreePool(D.Body);
  }
}

void Print(Download &D, Line &Text) {
  D.St->ConOut->OutputString(D.St->ConOut, Text.Add("\r\n").Text());
}

// The exit data: a null-terminated string in pool, the StartImage caller's
// to free.
CHAR16 *ExitText(Download &D, Line &Text, UINTN *Size) {
  CHAR16 *Data = nullptr;
  *Size = (Text.Length() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(D.Bs->AllocatePool(EfiLoaderData, *Size, reinterpret_cast<VOID **>(&Data)))) {
    *Size = 0;
    return nullptr;
  }
  D.Bs->CopyMem(Data, Text.Text(), *Size);
  return Data;
}

} // namespace

} // namespace netboot

extern "C" EFI_STATUS EFIAPI NetbootMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace netboot;
  Download D;
  D.Image = ImageHandle;
  D.St = SystemTable;
  D.Bs = SystemTable->BootServices;
  EFI_STATUS Outcome = EFI_SUCCESS;
  EFI_STATUS Status = Transfer(D, Outcome);
  Release(D);

  Line Report;
  Report.Add("netboot: GET ").Add(D.Url[0] != 0 ? D.Url : u"(no URL in the load options)");
  if (!EFI_ERROR(Status)) {
    Report.Add(": HTTP ").Decimal(StatusNumber(D.StatusCode)).Add(", ").Decimal(D.Framing.Size());
    Report.Add(D.Framing.Chunked() ? " bytes (chunked), CRC-32 " : " bytes (Content-Length), CRC-32 ");
    Report.Hex(D.Framing.Crc(), 8);
  } else {
    Report.Add(": failed ").Add(D.Step).Add(", status 0x").Hex(Status, 16);
  }
  Print(D, Report);

  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  if (EFI_ERROR(Outcome)) {
    Line Why;
    if (EFI_ERROR(Status)) {
      Why.Add("netboot: ").Add(D.Step).Add(" failed");
    } else {
      Why.Add("netboot: HTTP status ").Decimal(StatusNumber(D.StatusCode));
    }
    Data = ExitText(D, Why, &Size);
  }
  return D.Bs->Exit(ImageHandle, Outcome, Size, Data);
}
