// The protocol database: installs (also the variadic EFIAPI forms), the
// OpenProtocol rules, uninstall while opened, searches and notifications.

#include <gtest/gtest.h>

#include <vector>

#include "host/firmware.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// These tests drive the protocol calls of the boot services table and check the results both by
// status and by looking into the database through firmware().protocols(). The fixture starts each
// test with ProtocolA on one handle and three further handles that serve as agents and child
// controller. A table of cases then covers the rules for opening: some opens are made first, and
// one more is judged against them. The later tests cover uninstalling while opened, searches, and
// registrations that hand out newly installed interfaces one by one.
EFI_GUID ProtocolA = {0xA0000001, 0x1111, 0x2222, {0, 1, 2, 3, 4, 5, 6, 7}};
EFI_GUID ProtocolB = {0xB0000002, 0x1111, 0x2222, {0, 1, 2, 3, 4, 5, 6, 7}};
// This GUID is installed with a null interface merely to bring a handle into being, since a handle
// exists only while it carries a protocol.
EFI_GUID AgentTag = {0xC0000003, 0x1111, 0x2222, {0, 1, 2, 3, 4, 5, 6, 7}};

class HostProtocolTest : public FirmwareTest {
protected:
  // The base class goes first because the installs below need its BS.
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(BS->InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &InterfaceA),
              EFI_SUCCESS);
    AgentOne = NewHandle();
    AgentTwo = NewHandle();
    Child = NewHandle();
  }
  // Tests may leave protocols installed and opens unclosed, so this sweeps the whole database and
  // not just the fixture's own handles. Only the three GUIDs of these tests are removed; anything
  // else on a handle is left alone. The base class comes last, as the sweep still needs the
  // firmware.
  void TearDown() override {
    for (EFI_HANDLE H : firmware().protocols().Handles()) {
      for (const EFI_GUID *G : firmware().protocols().ProtocolsOn(H)) {
        if (!GuidMatches(*G, AgentTag) && !GuidMatches(*G, ProtocolA) &&
            !GuidMatches(*G, ProtocolB)) {
          continue;
        }
        // The opens have to go first: an open by a child controller or an exclusive one would make
        // the uninstall fail.
        for (const OpenRecord &O : firmware().protocols().OpenRecords(H, *G)) {
          firmware().protocols().Close(H, G, O.Agent, O.Controller);
        }
        // The interface is looked up and not assumed, because uninstalling needs the pointer
        // installed now. It may be null, as for AgentTag, or one that a reinstall swapped in.
        firmware().protocols().Uninstall(H, *G, firmware().protocols().Find(H, *G));
      }
    }
    FirmwareTest::TearDown();
  }
  // Passing in a null handle asks the install to create a new one and write it back.
  EFI_HANDLE NewHandle() {
    EFI_HANDLE H = nullptr;
    EXPECT_EQ(BS->InstallProtocolInterface(&H, &AgentTag, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    return H;
  }
  // Opens ProtocolA on Handle, whoever the agent is. Got, when given, receives the local pointer,
  // which starts as null.
  EFI_STATUS Open(EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes,
                  void **Got = nullptr) {
    void *Interface = nullptr;
    EFI_STATUS Status =
        BS->OpenProtocol(Handle, &ProtocolA, &Interface, Agent, Controller, Attributes);
    if (Got != nullptr) {
      *Got = Interface;
    }
    return Status;
  }

  // The integers are never read as values; their addresses stand for two distinguishable
  // interfaces.
  int InterfaceA = 1;
  int InterfaceB = 2;
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE AgentOne = nullptr;
  EFI_HANDLE AgentTwo = nullptr;
  EFI_HANDLE Child = nullptr;
};

TEST_F(HostProtocolTest, InstallRefusesDuplicatesBadTypesAndBogusHandles) {
  EXPECT_EQ(BS->InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &InterfaceB),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->InstallProtocolInterface(&Handle, &ProtocolB, static_cast<EFI_INTERFACE_TYPE>(1),
                                         &InterfaceB),
            EFI_INVALID_PARAMETER);
  // A non-null pointer that the database never issued must be rejected by lookup and not followed
  // as a handle.
  EFI_HANDLE Bogus = reinterpret_cast<EFI_HANDLE>(&InterfaceA);
  EXPECT_EQ(BS->InstallProtocolInterface(&Bogus, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceB),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->InstallProtocolInterface(nullptr, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceB),
            EFI_INVALID_PARAMETER);
  void *Got = nullptr;
  EXPECT_EQ(BS->HandleProtocol(Bogus, &ProtocolA, &Got), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->UninstallProtocolInterface(Bogus, &ProtocolA, &InterfaceA), EFI_INVALID_PARAMETER);
  // Uninstalling names the interface as well as the GUID. With the wrong pointer nothing matches,
  // and ProtocolA stays installed.
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolA, &InterfaceB), EFI_NOT_FOUND);
}

// Removing one of two protocols keeps the handle valid; removing the second one ends it. A later
// call on it then gets the status for a bad handle, not the one for a missing protocol.
TEST_F(HostProtocolTest, AHandleDisappearsWithItsLastProtocol) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&H, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceB),
            EFI_SUCCESS);
  ASSERT_EQ(BS->InstallProtocolInterface(&H, &ProtocolA, EFI_NATIVE_INTERFACE, &InterfaceA),
            EFI_SUCCESS);
  EXPECT_EQ(BS->UninstallProtocolInterface(H, &ProtocolB, &InterfaceB), EFI_SUCCESS);
  EXPECT_TRUE(firmware().protocols().IsHandle(H));
  EXPECT_EQ(BS->UninstallProtocolInterface(H, &ProtocolA, &InterfaceA), EFI_SUCCESS);
  EXPECT_FALSE(firmware().protocols().IsHandle(H));
  void *Got = &Got;
  EXPECT_EQ(BS->HandleProtocol(H, &ProtocolA, &Got), EFI_INVALID_PARAMETER);
}

// Each variadic list is made of GUID and interface pairs and ends with a null pointer. One bad
// pair must undo or prevent the work of all the others.
TEST_F(HostProtocolTest, VariadicInstallIsAllOrNothing) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&H, &ProtocolA, &InterfaceA, &ProtocolB,
                                                  &InterfaceB, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(firmware().protocols().Find(H, ProtocolA), &InterfaceA);
  EXPECT_EQ(firmware().protocols().Find(H, ProtocolB), &InterfaceB);

  EFI_HANDLE Fresh = nullptr;
  // The second ProtocolB collides with the first one in the same call. Undoing the first also
  // removes the handle made for it, so Fresh is null again.
  EXPECT_EQ(BS->InstallMultipleProtocolInterfaces(&Fresh, &ProtocolB, &InterfaceB, &ProtocolB,
                                                  &InterfaceA, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);
  // The one remaining holder of ProtocolB is H, from the successful install above.
  EXPECT_EQ(firmware().protocols().HandlesWith(ProtocolB).size(), 1u);

  // All or nothing the other way too: one wrong interface, nothing removed.
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(H, &ProtocolA, &InterfaceA, &ProtocolB,
                                                    &InterfaceA, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware().protocols().Find(H, ProtocolA), &InterfaceA);
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(H, &ProtocolA, &InterfaceA, &ProtocolB,
                                                    &InterfaceB, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(firmware().protocols().IsHandle(H));
}

// ProtocolA comes first in the list and nothing holds it, while ProtocolB is held open for a
// child. The refusal for the second pair must therefore leave the first in place too.
TEST_F(HostProtocolTest, VariadicUninstallPutsBackWhatItRemovedWhenOneIsInUse) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&H, &ProtocolA, &InterfaceA, &ProtocolB,
                                                  &InterfaceB, nullptr),
            EFI_SUCCESS);
  void *Got = nullptr;
  ASSERT_EQ(
      BS->OpenProtocol(H, &ProtocolB, &Got, AgentOne, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
      EFI_SUCCESS);
  EXPECT_EQ(BS->UninstallMultipleProtocolInterfaces(H, &ProtocolA, &InterfaceA, &ProtocolB,
                                                    &InterfaceB, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware().protocols().Find(H, ProtocolA), &InterfaceA);
  EXPECT_EQ(firmware().protocols().Find(H, ProtocolB), &InterfaceB);
  EXPECT_EQ(BS->CloseProtocol(H, &ProtocolB, AgentOne, Child), EFI_SUCCESS);
}

// ---- OpenProtocol ----

enum Party { None, One, Two, Target, ChildHandle };

// The table of cases is built before any fixture has made its handles, so a step names its parties
// by role, and Resolve turns them into handles when the test runs.
struct OpenStep {
  Party Agent;
  Party Controller;
  UINT32 Attributes;
};

// The status and the returned interface are separate expectations, because EFI_ALREADY_STARTED is
// an error that still hands over the interface.
struct OpenCase {
  const char *Name;
  std::vector<OpenStep> Before; // each must succeed
  OpenStep Then;
  EFI_STATUS Expected;
  bool InterfaceReturned;
};

class HostOpenProtocolRules : public HostProtocolTest,
                              public ::testing::WithParamInterface<OpenCase> {
protected:
  // Target is the handle that carries ProtocolA itself, which is what a driver passes as
  // controller when it opens the protocol of the device it manages.
  EFI_HANDLE Resolve(Party P) {
    switch (P) {
    case None:
      return nullptr;
    case One:
      return AgentOne;
    case Two:
      return AgentTwo;
    case Target:
      return Handle;
    case ChildHandle:
      return Child;
    }
    // Reached only for a value outside the enumeration, since each enumerator returns above.
    return nullptr;
  }
};

// The attributes are bits, but few combinations are legal: the cases below accept BY_DRIVER with
// EXCLUSIVE and refuse GET_PROTOCOL with BY_DRIVER.
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr UINT32 kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;

// The opens in Before must all succeed, otherwise the last one would be judged against the wrong
// state. Whatever they leave open is closed by TearDown.
TEST_P(HostOpenProtocolRules, GiveTheUefiResult) {
  const OpenCase &C = GetParam();
  for (const OpenStep &S : C.Before) {
    ASSERT_EQ(Open(Resolve(S.Agent), Resolve(S.Controller), S.Attributes), EFI_SUCCESS);
  }
  void *Got = &Got;
  EXPECT_EQ(Open(Resolve(C.Then.Agent), Resolve(C.Then.Controller), C.Then.Attributes, &Got),
            C.Expected);
  EXPECT_EQ(Got, C.InterfaceReturned ? static_cast<void *>(&InterfaceA) : nullptr);
}

// Each row reads as name, earlier opens, the open under test, its status and whether the interface
// comes back. In the first row One repeats its own BY_DRIVER open and learns that it already has
// it; in the second Two tries the same and is denied. GET_PROTOCOL coexists with a driver in
// either order.
INSTANTIATE_TEST_SUITE_P(
    HostProtocol, HostOpenProtocolRules,
    ::testing::Values(
        OpenCase{"ByDriverTwiceBySameDriver",
                 {{One, Target, kByDriver}},
                 {One, Target, kByDriver},
                 EFI_ALREADY_STARTED,
                 true},
        OpenCase{"ByDriverTakenByAnotherDriver",
                 {{One, Target, kByDriver}},
                 {Two, Target, kByDriver},
                 EFI_ACCESS_DENIED,
                 false},
        OpenCase{"ByDriverExclusiveTwice",
                 {{One, Target, kByDriver | kExclusive}},
                 {One, Target, kByDriver | kExclusive},
                 EFI_ALREADY_STARTED,
                 true},
        OpenCase{"ByDriverAgainstExclusive",
                 {{One, None, kExclusive}},
                 {Two, Target, kByDriver},
                 EFI_ACCESS_DENIED,
                 false},
        OpenCase{"ExclusiveAgainstExclusive",
                 {{One, Target, kByDriver | kExclusive}},
                 {Two, None, kExclusive},
                 EFI_ACCESS_DENIED,
                 false},
        OpenCase{"GetProtocolBesideADriver",
                 {{One, Target, kByDriver}},
                 {Two, Target, kGet},
                 EFI_SUCCESS,
                 true},
        OpenCase{"DriverBesideGetProtocol",
                 {{One, Target, kGet}},
                 {Two, Target, kByDriver},
                 EFI_SUCCESS,
                 true},
        OpenCase{"ChildBesideItsDriver",
                 {{One, Target, kByDriver}},
                 {One, ChildHandle, kByChild},
                 EFI_SUCCESS,
                 true},
        OpenCase{"ChildOfItself", {}, {One, Target, kByChild}, EFI_INVALID_PARAMETER, false},
        OpenCase{
            "ByDriverWithoutAgent", {}, {None, Target, kByDriver}, EFI_INVALID_PARAMETER, false},
        OpenCase{
            "ByDriverWithoutController", {}, {One, None, kByDriver}, EFI_INVALID_PARAMETER, false},
        OpenCase{
            "ExclusiveWithoutAgent", {}, {None, None, kExclusive}, EFI_INVALID_PARAMETER, false},
        OpenCase{"UnknownAttributes", {}, {One, Target, 0}, EFI_INVALID_PARAMETER, false},
        OpenCase{"TwoAttributesAtOnce",
                 {},
                 {One, Target, kGet | kByDriver},
                 EFI_INVALID_PARAMETER,
                 false},
        // An agent without a driver binding holds it BY_DRIVER: it cannot
        // be stopped, so nobody gets it exclusively.
        OpenCase{"ExclusiveCannotStopANonDriver",
                 {{One, Target, kByDriver}},
                 {Two, None, kExclusive},
                 EFI_ACCESS_DENIED,
                 false}),
    [](const ::testing::TestParamInfo<OpenCase> &Info) { return std::string(Info.param.Name); });

TEST_F(HostProtocolTest, OpenOfAMissingProtocolIsUnsupportedAndClearsTheInterface) {
  // The pointer starts as a non-null value, so finding null afterwards proves that the failed call
  // cleared it.
  void *Got = &Got;
  EXPECT_EQ(BS->OpenProtocol(Handle, &ProtocolB, &Got, AgentOne, nullptr, kGet), EFI_UNSUPPORTED);
  EXPECT_EQ(Got, nullptr);
  EXPECT_EQ(BS->OpenProtocol(Handle, &ProtocolA, nullptr, AgentOne, nullptr, kGet),
            EFI_INVALID_PARAMETER);
  // TEST_PROTOCOL answers through its status alone, so it is the one attribute here that accepts a
  // null interface pointer.
  EXPECT_EQ(BS->OpenProtocol(Handle, &ProtocolA, nullptr, AgentOne, nullptr,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(BS->OpenProtocol(Handle, &ProtocolB, nullptr, AgentOne, nullptr,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
}

// The two identical opens by AgentOne share one record with a count of 2, so three opens give two
// entries. They come back in the order in which they were first made.
TEST_F(HostProtocolTest, OpenInformationCountsRepeatedOpensAndCloseRemovesThem) {
  ASSERT_EQ(Open(AgentOne, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(Open(AgentOne, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(Open(AgentTwo, Handle, kByDriver), EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(BS->OpenProtocolInformation(Handle, &ProtocolA, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Entries[0].AgentHandle, AgentOne);
  EXPECT_EQ(Entries[0].Attributes, kGet);
  EXPECT_EQ(Entries[0].OpenCount, 2u);
  EXPECT_EQ(Entries[1].AgentHandle, AgentTwo);
  EXPECT_EQ(Entries[1].ControllerHandle, Handle);
  EXPECT_EQ(Entries[1].OpenCount, 1u);
  // The entry array is allocated from the pool for the caller, who has to free it.
  EXPECT_TRUE(pool().Owns(Entries));
  BS->FreePool(Entries);

  // One close removes the whole record even though its count was 2, which is why the second close
  // finds nothing.
  EXPECT_EQ(BS->CloseProtocol(Handle, &ProtocolA, AgentOne, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS->CloseProtocol(Handle, &ProtocolA, AgentOne, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BS->CloseProtocol(Handle, &ProtocolB, AgentOne, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BS->CloseProtocol(Handle, &ProtocolA, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->CloseProtocol(Handle, &ProtocolA, AgentTwo, Handle), EFI_SUCCESS);
  EXPECT_TRUE(firmware().protocols().OpenRecords(Handle, ProtocolA).empty());
  EXPECT_EQ(BS->OpenProtocolInformation(Handle, &ProtocolB, &Entries, &Count), EFI_NOT_FOUND);
}

// Opens that merely fetched or tested the interface do not stop an uninstall. An open for a child
// controller or an exclusive one does, until it is closed.
TEST_F(HostProtocolTest, UninstallDropsNonDriverOpensButNotChildOrExclusiveOnes) {
  void *Got = nullptr;
  ASSERT_EQ(Open(AgentOne, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(BS->HandleProtocol(Handle, &ProtocolA, &Got), EFI_SUCCESS);
  ASSERT_EQ(Open(AgentOne, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolA, &InterfaceA), EFI_SUCCESS);

  struct Case {
    const char *Name;
    Party Controller;
    UINT32 Attributes;
  };
  for (Case C : {Case{"child", ChildHandle, kByChild}, Case{"exclusive", None, kExclusive}}) {
    SCOPED_TRACE(C.Name);
    // The uninstall before this took away the handle's last protocol and so the handle itself.
    // Null asks for a new one.
    Handle = nullptr;
    ASSERT_EQ(BS->InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &InterfaceA),
              EFI_SUCCESS);
    EFI_HANDLE Controller = C.Controller == ChildHandle ? Child : nullptr;
    ASSERT_EQ(Open(AgentOne, Controller, C.Attributes), EFI_SUCCESS);
    EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolA, &InterfaceA), EFI_ACCESS_DENIED);
    // A refused uninstall must leave the interface where it was.
    EXPECT_EQ(firmware().protocols().Find(Handle, ProtocolA), &InterfaceA);
    // A close has to name the same agent and controller as the open, so the exclusive case passes
    // a null controller here too.
    ASSERT_EQ(BS->CloseProtocol(Handle, &ProtocolA, AgentOne, Controller), EFI_SUCCESS);
    EXPECT_EQ(BS->UninstallProtocolInterface(Handle, &ProtocolA, &InterfaceA), EFI_SUCCESS);
  }
}

TEST_F(HostProtocolTest, SearchesFindHandlesInCreationOrder) {
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&Second, &ProtocolA, EFI_NATIVE_INTERFACE, &InterfaceB),
            EFI_SUCCESS);

  EFI_HANDLE Found[2] = {};
  // Found has room for two handles, but the call is told of one. It must go by the stated size and
  // report the 2 handles needed; the next call then succeeds with that updated size.
  UINTN Size = sizeof(EFI_HANDLE);
  EXPECT_EQ(BS->LocateHandle(ByProtocol, &ProtocolA, nullptr, &Size, Found), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(BS->LocateHandle(ByProtocol, &ProtocolA, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], Handle);
  EXPECT_EQ(Found[1], Second);
  Size = 0;
  // With no match at all the answer is EFI_NOT_FOUND, even though the size of 0 would be too small
  // for any result.
  EXPECT_EQ(BS->LocateHandle(ByProtocol, &ProtocolB, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BS->LocateHandle(ByProtocol, nullptr, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(BS->LocateHandleBuffer(ByProtocol, &ProtocolA, nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[1], Second);
  BS->FreePool(Buffer);
  // A search for all handles needs neither a GUID nor a registration. It includes handles the
  // fixture made, so the count is compared with the database and not with a fixed number.
  ASSERT_EQ(BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, firmware().protocols().Handles().size());
  BS->FreePool(Buffer);

  void *Interface = nullptr;
  // Two handles carry ProtocolA; the interface of the one created first is returned.
  EXPECT_EQ(BS->LocateProtocol(&ProtocolA, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &InterfaceA);
  EXPECT_EQ(BS->LocateProtocol(&ProtocolB, nullptr, &Interface), EFI_NOT_FOUND);
  // Interface still held the address of InterfaceA from the search before, so null shows that the
  // failed search cleared it.
  EXPECT_EQ(Interface, nullptr);

  EFI_GUID **Guids = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&Second, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceB),
            EFI_SUCCESS);
  ASSERT_EQ(BS->ProtocolsPerHandle(Second, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // ProtocolA was put on this handle before ProtocolB, and the list keeps that order.
  EXPECT_TRUE(GuidMatches(*Guids[0], ProtocolA));
  EXPECT_TRUE(GuidMatches(*Guids[1], ProtocolB));
  BS->FreePool(Guids);
}

// The event holds a pointer to this log, so the log has to stay in place until the event is
// closed. Registration is filled in after the event is created, which works because the callback
// reads it only when it runs.
struct NotifyLog {
  EFI_BOOT_SERVICES *Bs;
  void *Registration;
  std::vector<void *> Interfaces;
};

// Each successful call with the registration hands out one interface not yet seen. Looping until
// it fails collects everything that arrived since the last signal, even when one signal stands for
// several installs.
VOID EFIAPI CollectArrivals(EFI_EVENT, VOID *Context) {
  auto *Log = static_cast<NotifyLog *>(Context);
  void *Interface = nullptr;
  while (Log->Bs->LocateProtocol(&ProtocolB, Log->Registration, &Interface) == EFI_SUCCESS) {
    Log->Interfaces.push_back(Interface);
  }
}

TEST_F(HostProtocolTest, RegisterProtocolNotifySignalsOnEachInstall) {
  NotifyLog Log{BS, nullptr, {}};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CollectArrivals, &Log, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolB, Event, &Log.Registration), EFI_SUCCESS);
  EXPECT_TRUE(Log.Interfaces.empty()); // nothing before registering counts

  int Third = 3;
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  BS->InstallProtocolInterface(&H1, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceB);
  // The callback has already run when the install returns, so the log can be checked straight
  // away.
  EXPECT_EQ(Log.Interfaces, std::vector<void *>{&InterfaceB});
  // The variadic form notifies after all its installs (at TPL_NOTIFY meanwhile).
  BS->InstallMultipleProtocolInterfaces(&H2, &ProtocolA, &InterfaceA, &ProtocolB, &Third, nullptr);
  EXPECT_EQ(Log.Interfaces, (std::vector<void *>{&InterfaceB, &Third}));
  BS->CloseEvent(Event);
  // Child carries no ProtocolB yet, so this is a real arrival. With the event closed it must not
  // reach the log, which stays at 2 entries.
  BS->InstallProtocolInterface(&Child, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceA);
  EXPECT_EQ(Log.Interfaces.size(), 2u);
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Found = nullptr;
  // The registration ends together with its event, so its key is now refused as invalid and not
  // answered with an empty result.
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, nullptr, Log.Registration, &Size, &Found),
            EFI_INVALID_PARAMETER);
}

TEST_F(HostProtocolTest, LocateHandleByRegisterNotifyReturnsOneNewHandleAtATime) {
  EFI_EVENT Event = nullptr;
  // This event has no callback, so nothing consumes the arrivals and both handles wait for the
  // calls below.
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  void *Registration = nullptr;
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolB, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  BS->InstallProtocolInterface(&H1, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceB);
  BS->InstallProtocolInterface(&H2, &ProtocolB, EFI_NATIVE_INTERFACE, &InterfaceA);
  EXPECT_EQ(BS->CheckEvent(Event), EFI_SUCCESS);

  EFI_HANDLE Found = nullptr;
  UINTN Size = 0;
  // A size of 0 asks only how much room is needed. One handle is reported although two are
  // waiting, because this search returns a single handle per call.
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, H1); // the too-small query consumed nothing
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, H2);
  // Both arrivals have been handed out, so the same registration now finds nothing, although H1
  // and H2 still carry ProtocolB.
  EXPECT_EQ(BS->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found),
            EFI_NOT_FOUND);
  BS->CloseEvent(Event);
}

// Handle carried ProtocolA before the registration, so only the reinstall can make it count as
// new.
TEST_F(HostProtocolTest, ReinstallSwapsTheInterfaceAndNotifies) {
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  void *Registration = nullptr;
  ASSERT_EQ(BS->RegisterProtocolNotify(&ProtocolA, Event, &Registration), EFI_SUCCESS);
  // The old interface given here is not the installed one, so nothing is swapped. The next call
  // names InterfaceA and goes through.
  EXPECT_EQ(BS->ReinstallProtocolInterface(Handle, &ProtocolA, &InterfaceB, &InterfaceB),
            EFI_NOT_FOUND);
  EXPECT_EQ(BS->ReinstallProtocolInterface(Handle, &ProtocolA, &InterfaceA, &InterfaceB),
            EFI_SUCCESS);
  EXPECT_EQ(firmware().protocols().Find(Handle, ProtocolA), &InterfaceB);
  void *Interface = nullptr;
  // Searching by the registration returns the swapped interface, which shows that a reinstall is
  // announced like a fresh install.
  EXPECT_EQ(BS->LocateProtocol(&ProtocolA, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &InterfaceB);
  BS->CloseEvent(Event);
}

} // namespace
} // namespace tessaro::host
