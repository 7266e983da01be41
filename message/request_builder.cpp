// Request line, header section from the platform's HTTP utilities, body.

#include "message/request_builder.h"

#include "efi/efi_http_utilities.h"
#include "support/base.h"

namespace {

// Room before the target: the longest method token (6) and its space, and
// one more so that a zero byte always follows the message.
constexpr UINTN MethodRoom = 8;
constexpr CHAR8 VersionTail[] = " HTTP/1.1\r\n";
constexpr UINTN VersionTailLength = sizeof(VersionTail) - 1;

struct MethodToken {
  const CHAR8 *Text;
  UINTN Length;
};

// Null Text for the methods this client does not send.
MethodToken TokenOfMethod(EFI_HTTP_METHOD Method) {
  switch (Method) {
    case HttpMethodGet: return {"GET", 3};
    case HttpMethodPost: return {"POST", 4};
    case HttpMethodPatch: return {"PATCH", 5};
    case HttpMethodHead: return {"HEAD", 4};
    case HttpMethodPut: return {"PUT", 3};
    case HttpMethodDelete: return {"DELETE", 6};
    default: return {nullptr, 0};
  }
}

// The header section of Headers, from EFI_HTTP_UTILITIES_PROTOCOL.Build. A
// success with a null *Section means Build produced no text.
EFI_STATUS BuildHeaderSection(const EFI_HTTP_MESSAGE *Message, UINTN PointerArraySize, VOID **Section,
                              UINTN *SectionSize) {
  EFI_HTTP_UTILITIES_PROTOCOL *Utilities = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Utilities));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Build takes the fields by pointer; the array is ours for this call only.
  PoolGuard<EFI_HTTP_HEADER *> AppendList(static_cast<EFI_HTTP_HEADER **>(AllocateZeroPoolBytes(PointerArraySize)));
  if (AppendList.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Message->HeaderCount; ++Index) {
    AppendList.Get()[Index] = &Message->Headers[Index];
  }
  return Utilities->Build(Utilities, 0, nullptr, 0, nullptr, Message->HeaderCount, AppendList.Get(), SectionSize,
                          Section);
}

}  // namespace

EFI_STATUS EFIAPI BuildRequestMessage(IN const EFI_HTTP_MESSAGE *Message, IN const CHAR8 *Url,
                                      OUT CHAR8 **RequestMessage, OUT UINTN *RequestLength) {
  if (Message == nullptr || RequestMessage == nullptr || RequestLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const bool RequestForm = Message->Data.Request != nullptr;
  if (RequestForm ? (Url == nullptr || Message->HeaderCount == 0)
                  : (Message->HeaderCount != 0 || Message->BodyLength == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  // Every size below comes from the caller; a sum that wrapped would make a
  // buffer too small for the bytes copied into it. Refused before anything
  // is allocated.
  const UINTN UrlLength = RequestForm ? AsciiLength(Url) : 0;
  UINTN FixedSize = Message->BodyLength;
  UINTN PointerArraySize = 0;
  if ((RequestForm && (!AddSizes(FixedSize, MethodRoom, &FixedSize) || !AddSizes(FixedSize, UrlLength, &FixedSize) ||
                       !AddSizes(FixedSize, VersionTailLength, &FixedSize))) ||
      !MultiplySizes(Message->HeaderCount, sizeof(EFI_HTTP_HEADER *), &PointerArraySize)) {
    return EFI_INVALID_PARAMETER;
  }

  // The header section, released on every path below.
  VOID *SectionBytes = nullptr;
  UINTN SectionSize = 0;
  if (Message->HeaderCount != 0) {
    EFI_STATUS Status = BuildHeaderSection(Message, PointerArraySize, &SectionBytes, &SectionSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (SectionBytes == nullptr) {
      return EFI_SUCCESS;
    }
  }
  PoolGuard<VOID> Section(SectionBytes);

  UINTN BufferSize = 0;
  if (!AddSizes(FixedSize, SectionSize, &BufferSize)) {
    return EFI_INVALID_PARAMETER;
  }
  PoolGuard<CHAR8> Buffer(static_cast<CHAR8 *>(AllocateZeroPoolBytes(BufferSize)));
  if (Buffer.Get() == nullptr) {
    *RequestMessage = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN Written = 0;
  if (RequestForm) {
    const MethodToken Token = TokenOfMethod(Message->Data.Request->Method);
    if (Token.Text == nullptr) {
      *RequestMessage = nullptr;
      return EFI_INVALID_PARAMETER;
    }
    CopyBytes(Buffer.Get(), Token.Text, Token.Length);
    Written = Token.Length;
    Buffer.Get()[Written++] = ' ';
    CopyBytes(Buffer.Get() + Written, Url, UrlLength);
    Written += UrlLength;
    CopyBytes(Buffer.Get() + Written, VersionTail, VersionTailLength);
    Written += VersionTailLength;
    CopyBytes(Buffer.Get() + Written, Section.Get(), SectionSize);
    Written += SectionSize;
  }
  if (Message->Body != nullptr) {
    CopyBytes(Buffer.Get() + Written, Message->Body, Message->BodyLength);
    Written += Message->BodyLength;
  }

  *RequestLength = Written;
  *RequestMessage = Buffer.Release();
  return EFI_SUCCESS;
}
