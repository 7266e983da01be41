// The pool: tracking and leak reports, recorded (never fatal) free errors,
// guards, and allocation-failure injection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/firmware.h"
#include "support/base.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// These tests allocate and free through the boot services table, as a driver would, then look at
// the pool behind it through pool() to see what it recorded. The helper in this fixture returns
// the buffer and, on request, the status, so refused allocations can be examined as well. The
// parameterised tests arm a failure rule and compare the outcome of each following attempt with a
// list. Tests that provoke recorded errors clear them before they return.
class HostPoolTest : public FirmwareTest {
protected:
  void *AllocateThroughTable(UINTN Size, EFI_STATUS *Status = nullptr) {
    void *Buffer = nullptr;
    EFI_STATUS Result = BS->AllocatePool(EfiBootServicesData, Size, &Buffer);
    if (Status != nullptr) {
      *Status = Result;
    }
    return Buffer;
  }
};

// The two blocks add up to 24 + 100 = 124 live bytes. Freeing the first must leave its sequence
// number with it, so the leaked block still reports as number 2.
TEST_F(HostPoolTest, TracksLiveAllocationsAndReportsLeaksWithTagAndSequence) {
  void *First = AllocateThroughTable(24);
  void *Leaked = nullptr;
  {
    // The tag covers just the allocations made while this object lives, so the inner scope keeps
    // it off everything but the 100-byte block.
    Pool::ScopedTag Tag(pool(), "tcp4-child");
    Leaked = AllocateThroughTable(100);
  }
  EXPECT_EQ(pool().LiveCount(), 2u);
  EXPECT_EQ(pool().LiveBytes(), 124u);
  EXPECT_EQ(BS->FreePool(First), EFI_SUCCESS);

  std::vector<AllocationInfo> Live = pool().LiveAllocations();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Address, Leaked);
  EXPECT_EQ(Live[0].Size, 100u);
  EXPECT_EQ(Live[0].Tag, "tcp4-child");
  EXPECT_EQ(Live[0].Sequence, 2u);
  EXPECT_NE(Live[0].Caller, nullptr);
  std::string Report = pool().LeakReport();
  EXPECT_NE(Report.find("#2"), std::string::npos) << Report;
  EXPECT_NE(Report.find("100 bytes"), std::string::npos) << Report;
  EXPECT_NE(Report.find("[tcp4-child]"), std::string::npos) << Report;

  EXPECT_EQ(BS->FreePool(Leaked), EFI_SUCCESS);
  EXPECT_FALSE(pool().HasLeaks());
  EXPECT_EQ(pool().LeakReport(), "");
}

// The pool matches a free by the exact start address of a block. A block freed earlier is still
// recognised, which separates a double free from a pointer the pool never gave out. An interior
// pointer counts as foreign and leaves its block live, so the proper free of Other succeeds
// afterwards.
TEST_F(HostPoolTest, DoubleAndForeignFreesAreRecordedNotFatal) {
  void *Buffer = AllocateThroughTable(16);
  ASSERT_EQ(BS->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(BS->FreePool(Buffer), EFI_INVALID_PARAMETER);
  int OnStack = 0;
  EXPECT_EQ(BS->FreePool(&OnStack), EFI_INVALID_PARAMETER);
  void *Other = AllocateThroughTable(32);
  EXPECT_EQ(BS->FreePool(static_cast<char *>(Other) + 8),
            EFI_INVALID_PARAMETER); // interior pointer
  EXPECT_EQ(BS->FreePool(Other), EFI_SUCCESS);

  ASSERT_EQ(pool().Errors().size(), 3u);
  EXPECT_EQ(pool().Errors()[0].Kind, PoolErrorKind::DoubleFree);
  EXPECT_EQ(pool().Errors()[0].Address, Buffer);
  EXPECT_EQ(pool().Errors()[1].Kind, PoolErrorKind::ForeignFree);
  EXPECT_EQ(pool().Errors()[2].Kind, PoolErrorKind::ForeignFree);
  EXPECT_NE(pool().ErrorReport().find("double free"), std::string::npos);
  pool().ClearErrors();
}

// Damage is reported through the error list, not the status: both frees return success. The list
// is not cleared between the halves, so the second error is found at index 1.
TEST_F(HostPoolTest, WritesOutsideAnAllocationOrAfterItsFreeAreCaught) {
  auto *Overrun = static_cast<unsigned char *>(AllocateThroughTable(10));
  Overrun[10] = 0; // one past the end
  EXPECT_EQ(BS->FreePool(Overrun), EFI_SUCCESS);
  ASSERT_EQ(pool().Errors().size(), 1u);
  EXPECT_EQ(pool().Errors()[0].Kind, PoolErrorKind::GuardCorrupted);

  auto *Stale = static_cast<unsigned char *>(AllocateThroughTable(10));
  EXPECT_EQ(BS->FreePool(Stale), EFI_SUCCESS);
  Stale[3] = 1; // the block is in quarantine, still mapped
  // Nothing touches the stale block again by itself, so the test asks for the check that compares
  // quarantined memory with its fill.
  pool().VerifyQuarantine();
  ASSERT_EQ(pool().Errors().size(), 2u);
  EXPECT_EQ(pool().Errors()[1].Kind, PoolErrorKind::WriteAfterFree);
  pool().ClearErrors();
}

// The byte is read before anything is written to it. A nonzero fill exposes code that relies on
// pool memory arriving zeroed.
TEST_F(HostPoolTest, FreshMemoryIsNotZero) {
  auto *Bytes = static_cast<unsigned char *>(AllocateThroughTable(8));
  EXPECT_NE(Bytes[0], 0);
  BS->FreePool(Bytes);
}

TEST_F(HostPoolTest, RefusesInvalidRequests) {
  void *Buffer = nullptr;
  EXPECT_EQ(BS->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->AllocatePool(EfiMaxMemoryType, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->AllocatePool(EfiPersistentMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  // The largest UINTN leaves no room for any bookkeeping around the block; adding to it would wrap
  // round to a small size.
  EXPECT_EQ(BS->AllocatePool(EfiBootServicesData, ~static_cast<UINTN>(0), &Buffer),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(BS->FreePool(nullptr), EFI_INVALID_PARAMETER);
  // Freeing null is refused by status alone and, unlike a foreign pointer, adds no entry to the
  // error list.
  EXPECT_TRUE(pool().Errors().empty());
}

// Arm is a plain function pointer, so the lambdas in the table cannot capture anything.
struct InjectionCase {
  const char *Name;
  void (*Arm)(Pool &);
  std::vector<bool> Expected; // success of attempts 1..n after arming
};

class HostPoolInjectionTest : public HostPoolTest,
                              public ::testing::WithParamInterface<InjectionCase> {};

TEST_P(HostPoolInjectionTest, FailsExactlyTheChosenAttempts) {
  const InjectionCase &Case = GetParam();
  void *Before = AllocateThroughTable(8); // attempts before arming do not count
  Case.Arm(pool());
  std::vector<bool> Got;
  // The size I + 1 equals the attempt number since arming, so a rule on even sizes refuses
  // attempts 2 and 4.
  for (size_t I = 0; I < Case.Expected.size(); ++I) {
    EFI_STATUS Status;
    void *Buffer = AllocateThroughTable(I + 1, &Status);
    Got.push_back(Status == EFI_SUCCESS);
    if (Status == EFI_SUCCESS) {
      BS->FreePool(Buffer);
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Buffer, nullptr);
    }
  }
  EXPECT_EQ(Got, Case.Expected);
  size_t Failures =
      static_cast<size_t>(std::count(Case.Expected.begin(), Case.Expected.end(), false));
  EXPECT_EQ(pool().InjectedFailures(), Failures);
  // After disarming, an allocation must succeed again, even for the case that fails every attempt
  // from the second on.
  pool().StopFailing();
  EFI_STATUS Status;
  BS->FreePool(AllocateThroughTable(8, &Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  BS->FreePool(Before);
}

// FailNth refuses one attempt and then lets the rest through, while FailFrom goes on refusing
// until it is stopped.
INSTANTIATE_TEST_SUITE_P(
    HostPool, HostPoolInjectionTest,
    ::testing::Values(
        InjectionCase{"Nth", [](Pool &P) { P.FailNth(3); }, {true, true, false, true, true}},
        InjectionCase{"First", [](Pool &P) { P.FailNth(1); }, {false, true, true}},
        InjectionCase{"From", [](Pool &P) { P.FailFrom(2); }, {true, false, false, false}},
        InjectionCase{
            "Predicate",
            [](Pool &P) { P.FailWhen([](const AllocationRequest &R) { return R.Size % 2 == 0; }); },
            {true, false, true, false}},
        InjectionCase{"PredicateSeesArmedCount",
                      [](Pool &P) {
                        // SinceArmed starts at 1 for the first attempt after arming, so the value
                        // 4 refuses the fourth one.
                        P.FailWhen([](const AllocationRequest &R) { return R.SinceArmed == 4; });
                      },
                      {true, true, true, false, true}}),
    [](const ::testing::TestParamInfo<InjectionCase> &Info) {
      return std::string(Info.param.Name);
    });

// The rule stays armed throughout; only the tag in force differs between the two allocations.
TEST_F(HostPoolTest, PredicateSeesTheScopedTag) {
  pool().FailWhen([](const AllocationRequest &R) { return R.Tag == "tls"; });
  EFI_STATUS Status;
  BS->FreePool(AllocateThroughTable(8, &Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  {
    Pool::ScopedTag Tag(pool(), "tls");
    AllocateThroughTable(8, &Status);
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  }
  pool().StopFailing();
}

// The refused request counts as an attempt but not as an allocation, hence plus 3 and plus 2. It
// does not raise the peak either, which stays at 50 + 70 = 120 and survives the frees.
TEST_F(HostPoolTest, CountersFollowAttemptsAndSuccesses) {
  uint64_t Attempts = pool().Attempts();
  uint64_t Total = pool().TotalAllocations();
  void *A = AllocateThroughTable(50);
  void *B = AllocateThroughTable(70);
  pool().FailNth(1);
  AllocateThroughTable(10);
  EXPECT_EQ(pool().Attempts(), Attempts + 3);
  EXPECT_EQ(pool().TotalAllocations(), Total + 2);
  EXPECT_EQ(pool().PeakBytes(), 120u);
  BS->FreePool(A);
  BS->FreePool(B);
  EXPECT_EQ(pool().LiveBytes(), 0u);
  EXPECT_EQ(pool().PeakBytes(), 120u);
}

// Two pages form one tracked allocation. A wrong page count at the right address and an address
// inside the block give different statuses, yet both are recorded as errors and leave the block
// live for the correct free.
TEST_F(HostPoolTest, PagesAreTrackedAndMustBeFreedWhole) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  ASSERT_EQ(BS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory % 4096, 0u);
  EXPECT_EQ(pool().LiveCount(), 1u);
  EXPECT_EQ(BS->FreePages(Memory, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->FreePages(Memory + 4096, 1), EFI_NOT_FOUND);
  EXPECT_EQ(pool().Errors().size(), 2u);
  EXPECT_EQ(BS->FreePages(Memory, 2), EFI_SUCCESS);
  EXPECT_EQ(BS->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Memory), EFI_NOT_FOUND);
  pool().ClearErrors();
}

// A fresh boot starts with a fresh pool: what the previous one leaked is
// its report's, not this one's.
TEST_F(HostPoolTest, RebootStartsWithAnEmptyPool) {
  void *Buffer = AllocateThroughTable(8);
  BS->FreePool(Buffer);
  Reboot();
  EXPECT_EQ(pool().Attempts(), 0u);
  EXPECT_EQ(pool().LiveCount(), 0u);
  // Tests call through BS while other code may use gBS, so both must point at the same table after
  // the reboot.
  EXPECT_EQ(gBS, BS);
}

} // namespace
} // namespace tessaro::host
