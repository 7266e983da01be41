// The checks Request makes before it touches the network, through the
// driver on an emulated controller without a TLS service: arguments,
// methods and their effect on the instance's Method, state, the body-only
// form, the URL copy (its buffer, its refusals) and the scheme.
#include <gtest/gtest.h>

#include <string>

#include "support/http_driver_fixture.h"

namespace {

using tessaro::test::HttpDriverTest;

class HttpRequestChecksTest : public HttpDriverTest {
 protected:
  void SetUp() override {
    HttpDriverTest::SetUp();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    auto &controller = AddController();
    ASSERT_EQ(Connect(controller.Handle()), EFI_SUCCESS);
    Child = CreateHttpChild(controller.Handle());
    ASSERT_NE(Child, nullptr);
    Http = HttpOn(Child);
    Instance = InstanceOn(Child);
    ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &Token.Event), EFI_SUCCESS);
    Token.Message = &Message;
    Message.Data.Request = &Data;
    Message.HeaderCount = 1;
    Message.Headers = &Header;
    Data.Method = HttpMethodGet;
    SetUrl(u"https://host/");
  }
  static VOID EFIAPI Ignore(EFI_EVENT, VOID *) {}
  void TearDown() override {
    BS->CloseEvent(Token.Event);
    HttpDriverTest::TearDown();
  }

  void SetUrl(std::u16string url) {
    Url = std::move(url);
    Data.Url = reinterpret_cast<CHAR16 *>(Url.data());
  }
  EFI_STATUS Request() { return Http->Request(Http, &Token); }
  bool Signalled() { return firmware().events().IsSignaled(Token.Event); }
  size_t UrlBufferSize() {
    for (const auto &allocation : pool().LiveAllocations()) {
      if (allocation.Address == Instance->UrlBuffer) return allocation.Size;
    }
    return 0;
  }

  EFI_HANDLE Child = nullptr;
  EFI_HTTP_PROTOCOL *Http = nullptr;
  HttpInstance *Instance = nullptr;
  EFI_HTTP_TOKEN Token{};
  EFI_HTTP_MESSAGE Message{};
  EFI_HTTP_REQUEST_DATA Data{};
  EFI_HTTP_HEADER Header{const_cast<CHAR8 *>("Host"), const_cast<CHAR8 *>("host")};
  std::u16string Url;
};

TEST_F(HttpRequestChecksTest, NullArguments) {
  EXPECT_EQ(Http->Request(nullptr, &Token), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Http->Request(Http, nullptr), EFI_INVALID_PARAMETER);
  Token.Message = nullptr;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
  Token.Message = &Message;
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  Data.Url = nullptr;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Signalled());
}

// The method is judged first and kept even when the instance is not
// configured; a refused method leaves the earlier one in place.
TEST_F(HttpRequestChecksTest, MethodsAndTheInstancesMethod) {
  const struct {
    UINT32 method;
    EFI_STATUS status;
  } cases[] = {
      {HttpMethodGet, EFI_NOT_STARTED},     {HttpMethodPost, EFI_NOT_STARTED},  {HttpMethodPatch, EFI_NOT_STARTED},
      {HttpMethodOptions, EFI_UNSUPPORTED}, {HttpMethodConnect, EFI_UNSUPPORTED}, {HttpMethodHead, EFI_NOT_STARTED},
      {HttpMethodPut, EFI_NOT_STARTED},     {HttpMethodDelete, EFI_NOT_STARTED}, {HttpMethodTrace, EFI_UNSUPPORTED},
      {HttpMethodMax, EFI_UNSUPPORTED},     {0x7fffffff, EFI_UNSUPPORTED},
  };
  EXPECT_EQ(Instance->Method, HttpMethodMax);
  EFI_HTTP_METHOD last = HttpMethodMax;
  for (const auto &c : cases) {
    Data.Method = static_cast<EFI_HTTP_METHOD>(c.method);
    EXPECT_EQ(Request(), c.status) << c.method;
    if (c.status == EFI_NOT_STARTED) last = Data.Method;
    EXPECT_EQ(Instance->Method, last) << c.method;
  }
  EXPECT_FALSE(Signalled());
}

// A later body needs a method that carries one, a transport, and bytes.
TEST_F(HttpRequestChecksTest, BodyOnlyFormRefusals) {
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  char body[10] = {};
  EFI_HTTP_MESSAGE bodyOnly{};
  bodyOnly.Body = body;
  bodyOnly.BodyLength = sizeof body;
  Token.Message = &bodyOnly;
  Instance->Method = HttpMethodPost;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);  // configured, no transport yet
  Instance->State = HttpStateTransportSet;
  Instance->Method = HttpMethodGet;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
  Instance->Method = HttpMethodDelete;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
  Instance->Method = HttpMethodPut;
  bodyOnly.BodyLength = 0;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
  bodyOnly.BodyLength = sizeof body;
  bodyOnly.Body = nullptr;
  EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
  Instance->State = HttpStateConfigured;
  EXPECT_FALSE(Signalled());
}

// A unit above 0x7F is refused before anything is copied: the URL buffer
// and the instance stay as they were.
TEST_F(HttpRequestChecksTest, WideUnitRefusedBeforeTheCopy) {
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  SetUrl(u"http://before/");
  ASSERT_EQ(Request(), EFI_ACCESS_DENIED);
  CHAR8 *buffer = Instance->UrlBuffer;
  for (const std::u16string &url : {std::u16string(u"https://a\u012Fb/"), std::u16string(5000, u'\u0141')}) {
    SetUrl(url);
    EXPECT_EQ(Request(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Instance->UrlBuffer, buffer);
    EXPECT_STREQ(Instance->UrlBuffer, "http://before/");
    EXPECT_FALSE(Instance->HttpsActive);
  }
  EXPECT_FALSE(Signalled());
}

// Any scheme but "https" is refused after the copy, and HttpsActive stays.
TEST_F(HttpRequestChecksTest, OnlyHttpsIsAdmitted) {
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  for (const char16_t *url : {u"http://host/", u"ftp://host/", u"/relative", u"https:/host", u"httpsx://h"}) {
    SetUrl(url);
    EXPECT_EQ(Request(), EFI_ACCESS_DENIED);
    EXPECT_FALSE(Instance->HttpsActive);
  }
  // Admitted; without a TLS service the TLS child cannot be made (an
  // address, as the child is made only for a server that was found).
  SetUrl(u"HTTPS://192.0.2.1/");
  EXPECT_EQ(Request(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Instance->HttpsActive);
  EXPECT_EQ(Instance->TlsChild, nullptr);
  EXPECT_FALSE(Signalled());
}

// The 4096-byte buffer of the configuration holds URLs of up to 4095
// characters; a longer URL gets a buffer of its own size, which shorter
// URLs then reuse. A URL of a million characters is not copied.
TEST_F(HttpRequestChecksTest, UrlBufferSizes) {
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  const std::u16string prefix = u"http://h/";
  auto url_of = [&](size_t length) { return prefix + std::u16string(length - prefix.size(), u'a'); };
  CHAR8 *initial = Instance->UrlBuffer;
  EXPECT_EQ(UrlBufferSize(), 4096u);

  SetUrl(url_of(4095));
  EXPECT_EQ(Request(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Instance->UrlBuffer, initial);
  EXPECT_EQ(std::string(Instance->UrlBuffer).size(), 4095u);

  SetUrl(url_of(4096));
  EXPECT_EQ(Request(), EFI_ACCESS_DENIED);
  EXPECT_NE(Instance->UrlBuffer, initial);
  EXPECT_EQ(UrlBufferSize(), 4097u);
  CHAR8 *larger = Instance->UrlBuffer;

  SetUrl(url_of(100));
  EXPECT_EQ(Request(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Instance->UrlBuffer, larger);
  EXPECT_EQ(std::string(Instance->UrlBuffer).size(), 100u);

  SetUrl(u"https://h/" + std::u16string(1000000, u'a'));
  EXPECT_EQ(Request(), EFI_ACCESS_DENIED);
  EXPECT_EQ(UrlBufferSize(), 1000011u);
  EXPECT_EQ(Instance->UrlBuffer[0], '\0');

  pool().FailNth(1);
  SetUrl(url_of(5000));
  EXPECT_EQ(Request(), EFI_OUT_OF_RESOURCES);
  pool().StopFailing();
  EXPECT_EQ(UrlBufferSize(), 1000011u);
  EXPECT_FALSE(Signalled());
}

}  // namespace
