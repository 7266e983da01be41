// GetVariable / SetVariable / GetNextVariableName as UEFI 2.10 gives them.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/firmware.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// Exercises the variable services through the RT table, mostly by storing a value with the Set
// helper and reading it back with GetVariable. Some checks go around the table to the store behind
// it, through firmware().variables(), to see what a call left there or to fill it directly. The
// tests cover size queries, selection by name and vendor, argument checks, deletion and appending,
// and enumeration. The enumeration test counts exact results, so it needs a store holding no other
// variables.
EFI_GUID Vendor = {0x11112222, 0x3333, 0x4444, {5, 5, 5, 5, 5, 5, 5, 5}};
// Differs from Vendor in the first field alone, so telling them apart takes a comparison that
// includes that field.
EFI_GUID OtherVendor = {0x99998888, 0x3333, 0x4444, {5, 5, 5, 5, 5, 5, 5, 5}};
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class HostVariablesTest : public FirmwareTest {
protected:
  // The size passed is the byte count without a terminator, so an empty string becomes a size of
  // 0, which deletes. The casts are needed because the UEFI prototypes take non-const pointers.
  EFI_STATUS Set(const char16_t *Name, const std::string &Data, UINT32 Attributes = kBsRt,
                 EFI_GUID *Guid = &Vendor) {
    return RT->SetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, Data.size(),
                           const_cast<char *>(Data.data()));
  }
};

TEST_F(HostVariablesTest, GetQueriesTheSizeThenReadsTheData) {
  ASSERT_EQ(Set(u"TlsCaCertificate", "certificate bytes"), EFI_SUCCESS);
  // A size of 0 with a null buffer is a pure query: the call fails but reports the 17 bytes of
  // "certificate bytes".
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EXPECT_EQ(RT->GetVariable(const_cast<CHAR16 *>(u"TlsCaCertificate"), &Vendor, &Attributes, &Size,
                            nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 17u);
  EXPECT_EQ(Attributes, kBsRt); // also given with EFI_BUFFER_TOO_SMALL

  // A real buffer that is too short, 4 bytes against 17, must report the needed size in the same
  // way.
  char Small[4];
  Size = sizeof(Small);
  EXPECT_EQ(
      RT->GetVariable(const_cast<CHAR16 *>(u"TlsCaCertificate"), &Vendor, nullptr, &Size, Small),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 17u);

  // Larger than the data, so Size must shrink from 32 to 17. The string is built from that length
  // because no terminator is stored.
  std::vector<char> Buffer(32, 'x');
  Size = Buffer.size();
  EXPECT_EQ(RT->GetVariable(const_cast<CHAR16 *>(u"TlsCaCertificate"), &Vendor, nullptr, &Size,
                            Buffer.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 17u);
  EXPECT_EQ(std::string(Buffer.data(), Size), "certificate bytes");
}

TEST_F(HostVariablesTest, NameAndVendorBothSelect) {
  ASSERT_EQ(Set(u"Name", "a"), EFI_SUCCESS);
  // The values differ in length, so a Size of 2 already shows which vendor's variable was
  // returned.
  ASSERT_EQ(Set(u"Name", "bb", kBsRt, &OtherVendor), EFI_SUCCESS);
  UINTN Size = 8;
  char Buffer[8];
  EXPECT_EQ(RT->GetVariable(const_cast<CHAR16 *>(u"Name"), &OtherVendor, nullptr, &Size, Buffer),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  Size = 8;
  // Names are case-sensitive: "name" does not find "Name".
  EXPECT_EQ(RT->GetVariable(const_cast<CHAR16 *>(u"name"), &Vendor, nullptr, &Size, Buffer),
            EFI_NOT_FOUND);
}

struct GetCase {
  const char *Name;
  bool NullName, NullGuid, NullSize, NullData;
  UINTN Size;
  EFI_STATUS Expected;
};

class HostGetVariableArguments : public HostVariablesTest,
                                 public ::testing::WithParamInterface<GetCase> {};

TEST_P(HostGetVariableArguments, AreChecked) {
  const GetCase &C = GetParam();
  // The variable must exist, or a row could end in EFI_NOT_FOUND instead of reaching the check it
  // is about.
  ASSERT_EQ(Set(u"Present", "1234"), EFI_SUCCESS);
  UINTN Size = C.Size;
  char Buffer[16];
  EXPECT_EQ(RT->GetVariable(C.NullName ? nullptr : const_cast<CHAR16 *>(u"Present"),
                            C.NullGuid ? nullptr : &Vendor, nullptr, C.NullSize ? nullptr : &Size,
                            C.NullData ? nullptr : Buffer),
            C.Expected);
}

// The two null-data rows differ only in size. Against 4 stored bytes, 16 would be enough, so the
// null buffer is an error; 0 is too small, so the call counts as a size query.
INSTANTIATE_TEST_SUITE_P(
    HostVariables, HostGetVariableArguments,
    ::testing::Values(
        GetCase{"NullName", true, false, false, false, 16, EFI_INVALID_PARAMETER},
        GetCase{"NullGuid", false, true, false, false, 16, EFI_INVALID_PARAMETER},
        GetCase{"NullSize", false, false, true, false, 16, EFI_INVALID_PARAMETER},
        GetCase{"NullDataLargeEnough", false, false, false, true, 16, EFI_INVALID_PARAMETER},
        GetCase{"NullDataSizeQuery", false, false, false, true, 0, EFI_BUFFER_TOO_SMALL}),
    [](const ::testing::TestParamInfo<GetCase> &Info) { return std::string(Info.param.Name); });

// The steps on V build on each other and must keep their order.
TEST_F(HostVariablesTest, SetDeletesAppendsAndGuardsAttributes) {
  ASSERT_EQ(Set(u"V", "abc"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"V", "xyz", EFI_VARIABLE_BOOTSERVICE_ACCESS),
            EFI_INVALID_PARAMETER); // other attributes
  // The append flag is not part of the attribute comparison, or this would be refused like the
  // call above. The result "abcde" also shows that the refused write left "abc" untouched.
  EXPECT_EQ(Set(u"V", "de", kBsRt | EFI_VARIABLE_APPEND_WRITE), EFI_SUCCESS);
  EXPECT_EQ(firmware().variables().Lookup(u"V", Vendor)->Data,
            (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(Set(u"V", ""), EFI_SUCCESS); // size 0 deletes
  EXPECT_FALSE(firmware().variables().Lookup(u"V", Vendor).has_value());
  EXPECT_EQ(Set(u"V", ""), EFI_NOT_FOUND);
  ASSERT_EQ(Set(u"W", "1"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"W", "1", 0), EFI_SUCCESS); // no access attributes deletes too
  EXPECT_FALSE(firmware().variables().Lookup(u"W", Vendor).has_value());

  // Runtime access is accepted only together with boot service access.
  EXPECT_EQ(Set(u"R", "1", EFI_VARIABLE_RUNTIME_ACCESS), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"A", "1", kBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Set(u"", "1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RT->SetVariable(const_cast<CHAR16 *>(u"N"), &Vendor, kBsRt, 4, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HostVariablesTest, GetNextVariableNameWalksEveryVariableOnce) {
  firmware().variables().Put("Alpha", Vendor, std::vector<uint8_t>{1});
  firmware().variables().Put("Beta", Vendor, std::vector<uint8_t>{2});
  firmware().variables().Put("Alpha", OtherVendor, std::vector<uint8_t>{3});

  // The bool records whether the vendor is Vendor, which keeps the two variables named Alpha
  // apart.
  std::set<std::pair<std::u16string, bool>> Seen;
  // An empty name starts the walk. One CHAR16 is too small for any stored name ("Beta" needs 5
  // with its terminator), so the growing path runs as well.
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  for (;;) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = RT->GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Without a larger size the loop would retry forever, so the test stops here.
      ASSERT_GT(Size, Name.size() * sizeof(CHAR16));
      // Resizing keeps the characters already there, so the retry continues from the same previous
      // name.
      Name.resize(Size / sizeof(CHAR16), 0);
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    // The name and GUID just returned are the input of the next call. A repeated pair makes
    // emplace report false.
    EXPECT_TRUE(Seen.emplace(std::u16string(Name.data()), GuidMatches(Guid, Vendor)).second);
  }
  EXPECT_EQ(Seen.size(), 3u);

  UINTN Size = 2 * sizeof(CHAR16);
  CHAR16 Unknown[2] = {u'Z', 0};
  EXPECT_EQ(RT->GetNextVariableName(&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);
  // Both CHAR16 within the given size are used and neither is zero, so the name has no end inside
  // its buffer.
  CHAR16 Unterminated[2] = {u'A', u'l'};
  EXPECT_EQ(RT->GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace tessaro::host
