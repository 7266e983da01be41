// Clean-up of the tokens an instance holds, without a network: wraps placed
// in both queues as Request and Response leave them (waiting, completed,
// waiting for a response read). Configure with no data and DestroyChild
// complete each token still owed a completion once with EFI_ABORTED, leave
// completed ones alone, and free every wrap (the fixture fails the test on
// leaks).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/base.h"
#include "support/http_driver_fixture.h"
#include "support/token_map.h"
#include "tcp/token_wrap.h"

namespace {

using tessaro::test::HttpDriverTest;

struct Token {
  EFI_HTTP_TOKEN token{};
  EFI_HTTP_MESSAGE message{};
  std::vector<EFI_STATUS> statuses;
};

VOID EFIAPI Record(EFI_EVENT, VOID *context) {
  auto *t = static_cast<Token *>(context);
  t->statuses.push_back(t->token.Status);
}

class HttpRequestCleanupTest : public HttpDriverTest {
 protected:
  void SetUp() override {
    HttpDriverTest::SetUp();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    auto &controller = AddController();
    Controller = controller.Handle();
    ASSERT_EQ(Connect(Controller), EFI_SUCCESS);
    Child = CreateHttpChild(Controller);
    ASSERT_NE(Child, nullptr);
    ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
    Instance = InstanceOn(Child);
    for (Token &t : Tokens) {
      ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &t, &t.token.Event), EFI_SUCCESS);
      t.token.Message = &t.message;
    }
  }
  void TearDown() override {
    for (Token &t : Tokens) BS->CloseEvent(t.token.Event);
    HttpDriverTest::TearDown();
  }

  // A wrap as Request or Response makes it, queued in Map.
  HttpTokenWrap *Queue(TokenMap *Map, Token &t, BOOLEAN sent) {
    auto *wrap = AllocateZeroRecord<HttpTokenWrap>();
    wrap->CallerToken = &t.token;
    wrap->Owner = Instance;
    wrap->SendStarted = sent;
    wrap->SendCompleted = sent;
    EXPECT_EQ(TokenMapInsert(Map, &t.token, wrap), EFI_SUCCESS);
    return wrap;
  }

  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  HttpInstance *Instance = nullptr;
  Token Tokens[4];
};

TEST_F(HttpRequestCleanupTest, OwedTokensAbortedOnceOthersLeftAlone) {
  const std::function<EFI_STATUS()> paths[] = {
      [&] { return HttpOn(Child)->Configure(HttpOn(Child), nullptr); },
      [&] { return DestroyHttpChild(Controller, Child); },
  };
  for (const auto &path : paths) {
    for (Token &t : Tokens) t.statuses.clear();
    Queue(&Instance->RequestQueue, Tokens[0], TRUE);    // sent, waits for its response
    Queue(&Instance->RequestQueue, Tokens[1], FALSE);   // waits to be sent
    Queue(&Instance->ResponseQueue, Tokens[2], FALSE);  // waits behind a response read
    Queue(&Instance->ResponseQueue, Tokens[3], FALSE);
    ASSERT_EQ(path(), EFI_SUCCESS);
    EXPECT_TRUE(Tokens[0].statuses.empty());
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(Tokens[i].statuses, std::vector<EFI_STATUS>{EFI_ABORTED}) << i;
    }
    if (InstanceOn(Child) != nullptr) {
      EXPECT_EQ(Instance->RequestQueue.ItemCount, 0u);
      EXPECT_EQ(Instance->ResponseQueue.ItemCount, 0u);
      ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
    }
  }
}

}  // namespace
