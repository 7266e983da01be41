// The request message builder: bytes for each method and form, the form
// rules, the sizes that must not wrap, and what happens when the platform's
// HTTP utilities fail or produce nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "efi/efi_http_utilities.h"
#include "host/firmware.h"
#include "host/http_utilities.h"
#include "message/request_builder.h"
#include "support/base.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;

using tessaro::host::Firmware;

// Drives BuildRequestMessage through a fixture holding one GET message with two headers, and
// compares the produced bytes, the size of the pool buffer and the state of the outputs on
// failure. The header section comes from the HTTP utilities protocol, so tests run against the
// host's implementation or swap in a scripted fake before building. The fixture's Build helper
// presets both outputs with marker values, checks and frees the buffer on success and keeps the
// returned pointer on failure. Leak and attempt counts from the host's pool show whether a refusal
// came before an allocation or gave its memory back.
constexpr UINTN MaxSize = ~static_cast<UINTN>(0);
const std::string HostAndAccept = "Host: example.test\r\nAccept: */*\r\n\r\n";

// A stand-in for the platform's utilities whose Build does what a test
// asks and records how it was called.
struct FakeUtilities {
  EFI_HTTP_UTILITIES_PROTOCOL Protocol;  // first: the interface is the record
  EFI_STATUS Result = EFI_SUCCESS;
  bool ProduceText = true;
  std::string Section = "X: 1\r\n\r\n";
  int Calls = 0;
  // These start at values the builder is not expected to pass, as are the two flags below, so a
  // check for zero or null cannot succeed unless FakeBuild really ran.
  UINTN SeedSize = 1, DeleteCount = 1;
  bool SeedNull = false, DeleteNull = false;
  std::vector<EFI_HTTP_HEADER *> Appended;
};

// Records the call before looking at Result, so a scripted failure is counted too. With an error,
// or with ProduceText off, it returns without writing either output, which is how a test gets
// success with no text.
EFI_STATUS EFIAPI FakeBuild(EFI_HTTP_UTILITIES_PROTOCOL *This, UINTN SeedMessageSize, VOID *SeedMessage,
                            UINTN DeleteCount, CHAR8 *DeleteList[], UINTN AppendCount, EFI_HTTP_HEADER *AppendList[],
                            UINTN *NewMessageSize, VOID **NewMessage) {
  auto *Fake = reinterpret_cast<FakeUtilities *>(This);
  ++Fake->Calls;
  Fake->SeedSize = SeedMessageSize;
  Fake->SeedNull = SeedMessage == nullptr;
  Fake->DeleteCount = DeleteCount;
  Fake->DeleteNull = DeleteList == nullptr;
  // Copies the pointers and not the headers behind them, so a test can check by address that the
  // builder passed the caller's own entries.
  Fake->Appended.assign(AppendList, AppendList + AppendCount);
  if (EFI_ERROR(Fake->Result) || !Fake->ProduceText) {
    return Fake->Result;
  }
  // The section has to be pool memory because the builder takes it over and frees it; the leak
  // checks after a refused method depend on that.
  VOID *Buffer = AllocatePoolBytes(Fake->Section.size());
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Fake->Section.data(), Fake->Section.size());
  *NewMessage = Buffer;
  *NewMessageSize = Fake->Section.size();
  return EFI_SUCCESS;
}

// Fills the protocol's second slot; these tests script and count Build alone.
EFI_STATUS EFIAPI FakeParse(EFI_HTTP_UTILITIES_PROTOCOL *, CHAR8 *, UINTN, EFI_HTTP_HEADER **, UINTN *) {
  return EFI_UNSUPPORTED;
}

class MessageRequestBuilder : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Host = &firmware();
    ASSERT_NE(Host, nullptr);
    // Each test installs the utilities again, since some tests remove them. An instance that is
    // already there is as good as a new one.
    EFI_STATUS Status = tessaro::host::InstallHttpUtilities(*Host);
    ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED);
    // The entries point into the fixture's own character arrays, so they stay valid for the whole
    // test.
    Headers = {{HostName, HostValue}, {AcceptName, AcceptValue}};
    Request.Method = HttpMethodGet;
    // Message refers to Request by address, so a test changes the method by writing
    // Request.Method, with no need to set this again.
    Message.Data.Request = &Request;
    Message.HeaderCount = Headers.size();
    Message.Headers = Headers.data();
  }
  void TearDown() override {
    // The handle is non-null once UseFake has installed the fake. The interface lies inside this
    // fixture object, so it must be removed before the object is destroyed.
    if (FakeHandle != nullptr) {
      gBS->UninstallProtocolInterface(FakeHandle, &gEfiHttpUtilitiesProtocolGuid, &Fake.Protocol);
    }
    FirmwareTest::TearDown();
  }

  // Replaces the host's utilities with the fake.
  void UseFake() {
    // The host's instance goes first; with both installed, a lookup by GUID could return the real
    // one and the fake would record nothing.
    ASSERT_EQ(tessaro::host::UninstallHttpUtilities(*Host), EFI_SUCCESS);
    Fake.Protocol = {FakeBuild, FakeParse};
    // FakeHandle is null here, which makes the firmware create a new handle and store it for
    // TearDown.
    ASSERT_EQ(gBS->InstallProtocolInterface(&FakeHandle, &gEfiHttpUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Fake.Protocol),
              EFI_SUCCESS);
  }

  // Builds Message for Target; on success returns the bytes and checks the
  // buffer: pool memory, zero after the message.
  EFI_STATUS Build(const char *Target, std::string &Bytes) {
    // Neither marker is a plausible result. After a failure, 0x1 in LastBuffer means the output
    // was not written, while null means the builder had reached the message buffer stage and
    // cleared it.
    CHAR8 *Buffer = reinterpret_cast<CHAR8 *>(0x1);
    UINTN Length = 99;
    EFI_STATUS Status = BuildRequestMessage(&Message, Target, &Buffer, &Length);
    if (Status != EFI_SUCCESS) {
      LastBuffer = Buffer;
      return Status;
    }
    EXPECT_TRUE(Host->pool().Owns(Buffer));
    Bytes.assign(Buffer, Length);
    // Cleared first so that a size left from an earlier call cannot satisfy a later check if the
    // address is not found among the live allocations.
    BufferSize = 0;
    for (const auto &Allocation : Host->pool().LiveAllocations()) {
      if (Allocation.Address == Buffer) {
        BufferSize = Allocation.Size;
      }
    }
    // The buffer can be larger than the message, because room for the method is reserved at a
    // fixed size and a null body still counts its length.
    for (size_t Index = Length; Index < BufferSize; ++Index) {
      EXPECT_EQ(Buffer[Index], 0) << "byte " << Index << " after the message";
    }
    FreePoolBytes(Buffer);
    return Status;
  }

  Firmware *Host = nullptr;
  CHAR8 HostName[5] = "Host", HostValue[13] = "example.test", AcceptName[7] = "Accept", AcceptValue[4] = "*/*";
  std::vector<EFI_HTTP_HEADER> Headers;
  EFI_HTTP_REQUEST_DATA Request = {};
  EFI_HTTP_MESSAGE Message = {};
  FakeUtilities Fake;
  EFI_HANDLE FakeHandle = nullptr;
  CHAR8 *LastBuffer = nullptr;
  size_t BufferSize = 0;
};

// The section is 35 bytes, so the message is 3 + 1 + 1 + 11 + 35 = 51. The buffer reserves 8 bytes
// for method and space where GET needs 4, giving 55 bytes with 4 zeros at the end. The 11 is "
// HTTP/1.1" with its line end.
TEST_F(MessageRequestBuilder, GetWithTwoHeaders) {
  std::string Bytes;
  ASSERT_EQ(Build("/", Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "GET / HTTP/1.1\r\n" + HostAndAccept);
  EXPECT_EQ(Bytes.size(), 3 + 1 + 1 + 11 + HostAndAccept.size());
  EXPECT_EQ(BufferSize, 8 + 1 + 11 + HostAndAccept.size());
}

// The longest token, DELETE, takes 7 bytes with its space and so fits the fixed 8.
TEST_F(MessageRequestBuilder, WritesEachMethodToken) {
  const struct {
    EFI_HTTP_METHOD Method;
    const char *Token;
  } Methods[] = {{HttpMethodGet, "GET"},   {HttpMethodPost, "POST"}, {HttpMethodPatch, "PATCH"},
                 {HttpMethodHead, "HEAD"}, {HttpMethodPut, "PUT"},   {HttpMethodDelete, "DELETE"}};
  for (const auto &M : Methods) {
    SCOPED_TRACE(M.Token);
    Request.Method = M.Method;
    std::string Bytes;
    ASSERT_EQ(Build("/a?b", Bytes), EFI_SUCCESS);
    EXPECT_EQ(Bytes, std::string(M.Token) + " /a?b HTTP/1.1\r\n" + HostAndAccept);
  }
}

TEST_F(MessageRequestBuilder, RefusesOtherMethodsAfterBuildingTheSection) {
  UseFake();
  for (EFI_HTTP_METHOD Method : {HttpMethodOptions, HttpMethodConnect, HttpMethodTrace, HttpMethodMax}) {
    SCOPED_TRACE(static_cast<int>(Method));
    Request.Method = Method;
    Fake.Calls = 0;
    std::string Bytes;
    EXPECT_EQ(Build("/", Bytes), EFI_INVALID_PARAMETER);
    EXPECT_EQ(LastBuffer, nullptr);
    // One call shows that the method is judged after the section exists, so the refusal path has a
    // section to free.
    EXPECT_EQ(Fake.Calls, 1);
    EXPECT_FALSE(Host->pool().HasLeaks()) << Host->pool().LeakReport();
  }
}

TEST_F(MessageRequestBuilder, TargetAndBodyPlacement) {
  CHAR8 Body[] = "hello";
  const struct {
    const char *Name;
    const char *Target;
    EFI_HTTP_METHOD Method;
    VOID *BodyBytes;
    UINTN BodyLength;
    std::string Expected;
  } Cases[] = {
      {"body follows the section", "/upload", HttpMethodPost, Body, 5,
       "POST /upload HTTP/1.1\r\n" + HostAndAccept + "hello"},
      {"target copied unchanged", "https://example.test/a%20b?c#d", HttpMethodGet, nullptr, 0,
       "GET https://example.test/a%20b?c#d HTTP/1.1\r\n" + HostAndAccept},
      {"empty target", "", HttpMethodGet, nullptr, 0, "GET  HTTP/1.1\r\n" + HostAndAccept},
      {"null body with a length ends after the section", "/", HttpMethodPut, nullptr, 5,
       "PUT / HTTP/1.1\r\n" + HostAndAccept},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Request.Method = C.Method;
    Message.Body = C.BodyBytes;
    Message.BodyLength = C.BodyLength;
    std::string Bytes;
    ASSERT_EQ(Build(C.Target, Bytes), EFI_SUCCESS);
    EXPECT_EQ(Bytes, C.Expected);
    // BodyLength counts toward the buffer even when the body is null. In the PUT row the buffer is
    // 8 + 1 + 11 + 35 + 5 = 60 bytes and the message 51, leaving 9 zeros that Build checks.
    EXPECT_EQ(BufferSize, 8 + std::strlen(C.Target) + 11 + HostAndAccept.size() + C.BodyLength);
  }
}

// Without a request there is no start line and no section, so nothing is reserved for them and the
// buffer is exactly the body.
TEST_F(MessageRequestBuilder, BodyOnlyForm) {
  CHAR8 Body[] = "hello";
  Message.Data.Request = nullptr;
  Message.HeaderCount = 0;
  Message.Headers = nullptr;
  Message.Body = Body;
  Message.BodyLength = 5;
  std::string Bytes;
  ASSERT_EQ(Build(nullptr, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "hello");
  EXPECT_EQ(BufferSize, 5u);
}

TEST_F(MessageRequestBuilder, RefusesBrokenFormRules) {
  CHAR8 Body[] = "x";
  const struct {
    const char *Name;
    bool RequestForm;
    UINTN HeaderCount;
    UINTN BodyLength;
    const char *Target;
  } Cases[] = {
      {"request without headers", true, 0, 0, "/"},
      {"request without target", true, 2, 0, nullptr},
      {"body only with headers", false, 2, 1, nullptr},
      {"body only without body", false, 0, 0, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Message.Data.Request = C.RequestForm ? &Request : nullptr;
    Message.HeaderCount = C.HeaderCount;
    Message.Body = Body;
    Message.BodyLength = C.BodyLength;
    std::string Bytes;
    EXPECT_EQ(Build(C.Target, Bytes), EFI_INVALID_PARAMETER);
    // The untouched marker shows that form rules are checked before the outputs are written.
    EXPECT_EQ(LastBuffer, reinterpret_cast<CHAR8 *>(0x1));
  }
  CHAR8 *Buffer = nullptr;
  UINTN Length = 0;
  EXPECT_EQ(BuildRequestMessage(nullptr, "/", &Buffer, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildRequestMessage(&Message, "/", nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildRequestMessage(&Message, "/", &Buffer, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MessageRequestBuilder, SizesThatWouldWrapAreRefusedBeforeAnyAllocation) {
  // A body length that wraps the buffer size to a few bytes would have the
  // body copied far past the buffer.
  CHAR8 Body[] = "x";
  const uint64_t AttemptsBefore = Host->pool().Attempts();
  Message.Body = Body;
  // The fixed part for "/" is 8 + 1 + 11 = 20 bytes. Added to these lengths it would wrap to 19,
  // 11 and 0.
  for (UINTN BodyLength : {MaxSize, MaxSize - 8, MaxSize - (8 + 1 + 11) + 1}) {
    SCOPED_TRACE(BodyLength);
    Message.BodyLength = BodyLength;
    std::string Bytes;
    EXPECT_EQ(Build("/", Bytes), EFI_INVALID_PARAMETER);
  }
  // A header count whose pointer array size wraps.
  Message.BodyLength = 0;
  // With 8-byte pointers this count times 8 wraps to 8, room for a single pointer, while the loop
  // over the headers would run on far beyond it.
  Message.HeaderCount = (MaxSize / sizeof(EFI_HTTP_HEADER *)) + 2;
  std::string Bytes;
  EXPECT_EQ(Build("/", Bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host->pool().Attempts(), AttemptsBefore);
}

TEST_F(MessageRequestBuilder, SectionThatWouldWrapTheSizeIsReleased) {
  // The fixed part fits exactly; adding the header section would wrap.
  CHAR8 Body[] = "x";
  Message.Body = Body;
  // The sum so far is exactly MaxSize, and the 35-byte section would wrap it to 34. The section's
  // size is known only after Build, so this refusal has memory to release.
  Message.BodyLength = MaxSize - (8 + 1 + 11);
  std::string Bytes;
  EXPECT_EQ(Build("/", Bytes), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Host->pool().HasLeaks()) << Host->pool().LeakReport();
}

TEST_F(MessageRequestBuilder, HandsEveryHeaderToBuildInOrder) {
  UseFake();
  std::string Bytes;
  ASSERT_EQ(Build("/", Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "GET / HTTP/1.1\r\n" + Fake.Section);
  EXPECT_EQ(Fake.SeedSize, 0u);
  EXPECT_TRUE(Fake.SeedNull);
  EXPECT_EQ(Fake.DeleteCount, 0u);
  EXPECT_TRUE(Fake.DeleteNull);
  // Comparing addresses proves both the order and that no header was copied.
  EXPECT_EQ(Fake.Appended, (std::vector<EFI_HTTP_HEADER *>{&Headers[0], &Headers[1]}));
}

TEST_F(MessageRequestBuilder, BuildFailureOrNoText) {
  UseFake();
  Fake.Result = EFI_DEVICE_ERROR;
  std::string Bytes;
  EXPECT_EQ(Build("/", Bytes), EFI_DEVICE_ERROR);
  EXPECT_EQ(LastBuffer, reinterpret_cast<CHAR8 *>(0x1));

  // Success without text: nothing to send, outputs as the caller set them.
  Fake.Result = EFI_SUCCESS;
  Fake.ProduceText = false;
  // Calls the builder directly, because the Build helper treats success as a promise of a pool
  // buffer to inspect and free.
  CHAR8 *Buffer = reinterpret_cast<CHAR8 *>(0x2);
  UINTN Length = 7;
  EXPECT_EQ(BuildRequestMessage(&Message, "/", &Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Buffer, reinterpret_cast<CHAR8 *>(0x2));
  EXPECT_EQ(Length, 7u);
}

TEST_F(MessageRequestBuilder, NoUtilitiesInstalled) {
  ASSERT_EQ(tessaro::host::UninstallHttpUtilities(*Host), EFI_SUCCESS);
  std::string Bytes;
  EXPECT_EQ(Build("/", Bytes), EFI_NOT_FOUND);
}

// Also fixes the number and order of the allocations: a new one ahead of these would shift which
// step each pass fails.
TEST_F(MessageRequestBuilder, PoolExhaustionAtEachAllocation) {
  // The pointer array, the section inside Build, the message buffer.
  for (uint64_t Attempt = 1; Attempt <= 3; ++Attempt) {
    SCOPED_TRACE(Attempt);
    Host->pool().FailNth(Attempt);
    std::string Bytes;
    EXPECT_EQ(Build("/", Bytes), EFI_OUT_OF_RESOURCES);
    // By the third allocation the builder has cleared the output, as it does for a refused method.
    if (Attempt == 3) {
      EXPECT_EQ(LastBuffer, nullptr);
    }
    EXPECT_FALSE(Host->pool().HasLeaks()) << Host->pool().LeakReport();
  }
  Host->pool().StopFailing();
}

}  // namespace
