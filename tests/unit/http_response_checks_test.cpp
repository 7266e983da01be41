// Response's checks before it takes a token, and a token that arrives while
// another one's worker runs: on a bare instance record, so that nothing but
// the operation itself decides.
#include <gtest/gtest.h>

#include "http/http_instance.h"
#include "http/http_protocol.h"
#include "support/firmware_fixture.h"
#include "tcp/token_wrap.h"

namespace {

class ResponseChecksTest : public tessaro::host::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    instance_ = AllocateZeroRecord<HttpInstance>();
    ASSERT_NE(instance_, nullptr);
    instance_->Http = HttpProtocolTemplate;
    instance_->Signature = HttpInstanceSignature;  // as CreateChild marks it
    instance_->State = HttpStateConnected;
    TokenMapInit(&instance_->RequestQueue);
    TokenMapInit(&instance_->ResponseQueue);
    for (EFI_HTTP_TOKEN *token : {&token_, &other_}) {
      ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &signals_, &token->Event), EFI_SUCCESS);
      token->Message = &message_;
      token->Status = EFI_NOT_READY;
    }
    message_.Data.Response = &data_;
  }

  void TearDown() override {
    // The wraps in the queue are the test's or the operation's; both go.
    for (TokenMapItem *item = TokenMapHeadItem(&instance_->ResponseQueue); item != nullptr;
         item = TokenMapHeadItem(&instance_->ResponseQueue)) {
      if (item->Value != &running_) FreePoolBytes(item->Value);
      TokenMapRemove(&instance_->ResponseQueue, item);
    }
    TokenMapClean(&instance_->ResponseQueue);
    TokenMapClean(&instance_->RequestQueue);
    FreePoolBytes(instance_);
    BS->CloseEvent(token_.Event);
    BS->CloseEvent(other_.Event);
    FirmwareTest::TearDown();
  }

  static VOID EFIAPI Count(EFI_EVENT, VOID *context) { ++*static_cast<int *>(context); }

  EFI_STATUS Response(EFI_HTTP_TOKEN *token) { return instance_->Http.Response(&instance_->Http, token); }

  // A token whose worker runs: its item heads ResponseQueue.
  void Running(EFI_HTTP_TOKEN *token) {
    running_.CallerToken = token;
    running_.Owner = instance_;
    ASSERT_EQ(TokenMapInsert(&instance_->ResponseQueue, token, &running_), EFI_SUCCESS);
  }

  HttpInstance *instance_ = nullptr;
  EFI_HTTP_TOKEN token_{};
  EFI_HTTP_TOKEN other_{};
  EFI_HTTP_MESSAGE message_{};
  EFI_HTTP_RESPONSE_DATA data_{};
  HttpTokenWrap running_{};
  int signals_ = 0;
};

TEST_F(ResponseChecksTest, RefusalsLeaveTheTokenAlone) {
  EFI_HTTP_TOKEN no_message = token_;
  no_message.Message = nullptr;
  EXPECT_EQ(instance_->Http.Response(nullptr, &token_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Response(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Response(&no_message), EFI_INVALID_PARAMETER);
  for (UINTN state : {HttpStateIdle, HttpStateConfigured, HttpStateTransportSet, HttpStateDisconnected}) {
    instance_->State = state;
    EXPECT_EQ(Response(&token_), EFI_NOT_STARTED) << "state " << state;
  }
  EXPECT_EQ(signals_, 0);
  EXPECT_EQ(token_.Status, EFI_NOT_READY);
  EXPECT_EQ(instance_->ResponseQueue.ItemCount, 0u);
}

TEST_F(ResponseChecksTest, ATokenOrEventAlreadyWaitingIsRefused) {
  Running(&token_);
  EXPECT_EQ(Response(&token_), EFI_ACCESS_DENIED);
  EFI_HTTP_TOKEN same_event = other_;
  same_event.Event = token_.Event;
  EXPECT_EQ(Response(&same_event), EFI_ACCESS_DENIED);
  EXPECT_EQ(instance_->ResponseQueue.ItemCount, 1u);
  EXPECT_EQ(signals_, 0);
}

// The wrap, then the queue's first stock of items: either failing leaves
// nothing behind (the fixture checks the pool).
TEST_F(ResponseChecksTest, WithoutMemoryNothingIsQueued) {
  for (uint64_t failing : {1, 2}) {
    pool().FailNth(failing);
    EXPECT_EQ(Response(&token_), EFI_OUT_OF_RESOURCES) << "allocation " << failing;
    pool().StopFailing();
  }
  EXPECT_EQ(instance_->ResponseQueue.ItemCount, 0u);
  EXPECT_EQ(signals_, 0);
}

// The worker that runs serves the token when it ends; the call only queues.
TEST_F(ResponseChecksTest, ATokenGivenWhileAWorkerRunsWaitsInTheQueue) {
  Running(&other_);
  EXPECT_EQ(Response(&token_), EFI_SUCCESS);
  EXPECT_EQ(signals_, 0);
  ASSERT_EQ(instance_->ResponseQueue.ItemCount, 2u);
  TokenMapItem *tail = TokenMapTailItem(&instance_->ResponseQueue);
  EXPECT_EQ(tail->Key, &token_);
  auto *wrap = static_cast<HttpTokenWrap *>(tail->Value);
  EXPECT_EQ(wrap->CallerToken, &token_);
  EXPECT_EQ(wrap->Owner, instance_);
}

}  // namespace
