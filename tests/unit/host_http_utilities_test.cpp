// The host's EFI_HTTP_UTILITIES_PROTOCOL: installation, Build and Parse
// with RFC 9110/9112 field syntax, refusals that leave nothing behind.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "efi/efi_http_utilities.h"
#include "host/firmware.h"
#include "host/http_utilities.h"
#include "support/base.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;

using tessaro::host::Firmware;
using FieldList = std::vector<std::pair<std::string, std::string>>;

// Checks how the host's HTTP utilities protocol builds header sections from field lists and parses
// them back, mostly through tables of named cases. SetUp installs and locates the protocol, so
// Utilities is ready before a test body runs. ParseBlock and BuildSection turn C++ strings into
// the raw arrays the protocol takes, check that outputs stay untouched on error and come from the
// tracked pool on success, and free them. The tests can then compare plain strings and lists, and
// the last two feed what Build wrote into Parse.
class HostHttpUtilities : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Host = &firmware();
    ASSERT_NE(Host, nullptr);
    EFI_STATUS Status = tessaro::host::InstallHttpUtilities(*Host);
    // Either status leaves the protocol installed, so a fixture that already has it is accepted
    // too.
    ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED);
    ASSERT_EQ(gBS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Utilities)),
              EFI_SUCCESS);
  }

  // Parse into owned strings, freeing what Parse returned.
  EFI_STATUS ParseBlock(const std::string &Block, FieldList &Fields) {
    // A parser that looked for a terminator instead of honouring the length would run off the end
    // of this vector.
    std::vector<CHAR8> Copy(Block.begin(), Block.end());  // exactly the block, no NUL after it
    // An empty vector may return a null data pointer, which Parse refuses as an argument. Pointing
    // at this byte with length 0 tests an empty block instead.
    CHAR8 Empty = 0;
    // The odd pointer and the count of 77 are markers: if Parse fails, both must still be there,
    // which shows that it stores results only on success.
    EFI_HTTP_HEADER *Headers = reinterpret_cast<EFI_HTTP_HEADER *>(0x1);
    UINTN Count = 77;
    EFI_STATUS Status = Utilities->Parse(Utilities, Copy.empty() ? &Empty : Copy.data(), Copy.size(), &Headers, &Count);
    Fields.clear();
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Headers, reinterpret_cast<EFI_HTTP_HEADER *>(0x1));
      EXPECT_EQ(Count, 77u);
      return Status;
    }
    for (UINTN Index = 0; Index < Count; ++Index) {
      // The strings are copied before the pool buffers behind them are freed below.
      Fields.push_back({Headers[Index].FieldName, Headers[Index].FieldValue});
      EXPECT_TRUE(Host->pool().Owns(Headers[Index].FieldName));
      EXPECT_TRUE(Host->pool().Owns(Headers[Index].FieldValue));
      FreePoolBytes(Headers[Index].FieldName);
      FreePoolBytes(Headers[Index].FieldValue);
    }
    // A block without fields is a success that yields a null array, not an empty allocation.
    if (Count == 0) {
      EXPECT_EQ(Headers, nullptr);
    } else {
      EXPECT_TRUE(Host->pool().Owns(Headers));
    }
    FreePoolBytes(Headers);
    return Status;
  }

  // Build with the given seed, deletes and appends; Section gets the bytes.
  EFI_STATUS BuildSection(const std::string *Seed, std::vector<std::string> Deletes, FieldList Appends,
                          std::string &Section) {
    // Deletes and Appends are taken by value because the protocol wants pointers to writable
    // characters, and those copies live until this method returns.
    std::vector<CHAR8 *> DeleteList;
    for (std::string &Name : Deletes) {
      DeleteList.push_back(Name.data());
    }
    std::vector<EFI_HTTP_HEADER> Headers;
    for (auto &[Name, Value] : Appends) {
      Headers.push_back({Name.data(), Value.data()});
    }
    // Pointers are taken only once Headers is complete, since a vector that grows moves its
    // elements and would leave earlier pointers dangling.
    std::vector<EFI_HTTP_HEADER *> AppendList;
    for (EFI_HTTP_HEADER &Header : Headers) {
      AppendList.push_back(&Header);
    }
    // A null Seed means that no seed message is passed at all; the empty copy then merely supplies
    // a length of 0.
    std::string SeedCopy = Seed ? *Seed : "";
    // As in ParseBlock, the 5 and the odd pointer must survive a failed call.
    UINTN Size = 5;
    VOID *Message = reinterpret_cast<VOID *>(0x1);
    EFI_STATUS Status = Utilities->Build(Utilities, SeedCopy.size(), Seed ? SeedCopy.data() : nullptr,
                                         DeleteList.size(), DeleteList.empty() ? nullptr : DeleteList.data(),
                                         AppendList.size(), AppendList.empty() ? nullptr : AppendList.data(),
                                         &Size, &Message);
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Message, reinterpret_cast<VOID *>(0x1));
      EXPECT_EQ(Size, 5u);
      return Status;
    }
    EXPECT_TRUE(Host->pool().Owns(Message));
    Section.assign(static_cast<const char *>(Message), Size);
    // Size leaves out the terminator, yet Build writes one just after the section, so the message
    // can also be read as a C string.
    EXPECT_EQ(static_cast<const char *>(Message)[Size], '\0');
    FreePoolBytes(Message);
    return Status;
  }

  Firmware *Host = nullptr;
  EFI_HTTP_UTILITIES_PROTOCOL *Utilities = nullptr;
};

// SetUp has already installed the protocol, so the first install here is a repeat. After the
// uninstall it can no longer be located, a second uninstall finds nothing, and a new install works
// again.
TEST_F(HostHttpUtilities, InstallsOnceAndUninstalls) {
  EXPECT_EQ(tessaro::host::InstallHttpUtilities(*Host), EFI_ALREADY_STARTED);
  EXPECT_EQ(tessaro::host::UninstallHttpUtilities(*Host), EFI_SUCCESS);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(tessaro::host::UninstallHttpUtilities(*Host), EFI_NOT_FOUND);
  EXPECT_EQ(tessaro::host::InstallHttpUtilities(*Host), EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
}

TEST_F(HostHttpUtilities, BuildWritesTheHeaderSection) {
  // The seed has X-Drop in two spellings and Host twice, to tell whether a change reaches one
  // match or all. Deleting X-DROP removes both lines. Appending host writes the new field, in its
  // own spelling, where the first Host stood and drops the second.
  const std::string Seed = "Host: old.test\r\nAccept: */*\r\nX-Drop: 1\r\nx-drop: 2\r\nHost: dup.test\r\n\r\n";
  // Build puts a colon and one space between name and value and adds nothing else. An empty value
  // thus leaves a trailing space, and a value that starts with a space shows two. Appended fields
  // replace seed fields of the same name but not each other, so A and a are both written.
  const struct {
    const char *Name;
    const std::string *Seed;
    std::vector<std::string> Deletes;
    FieldList Appends;
    std::string Section;
  } Cases[] = {
      {"appends in order",
       nullptr,
       {},
       {{"Host", "example.test"}, {"Accept", "*/*"}},
       "Host: example.test\r\nAccept: */*\r\n\r\n"},
      {"nothing: the empty line alone", nullptr, {}, {}, "\r\n"},
      {"empty value", nullptr, {}, {{"X-Empty", ""}}, "X-Empty: \r\n\r\n"},
      {"duplicate appends are both written", nullptr, {}, {{"A", "1"}, {"a", "2"}}, "A: 1\r\na: 2\r\n\r\n"},
      {"value bytes kept as given", nullptr, {}, {{"X", " padded\t\x01\x80 "}}, "X:  padded\t\x01\x80 \r\n\r\n"},
      {"seed kept", &Seed, {}, {}, "Host: old.test\r\nAccept: */*\r\nX-Drop: 1\r\nx-drop: 2\r\nHost: dup.test\r\n\r\n"},
      {"delete by name in any case", &Seed, {"X-DROP"}, {}, "Host: old.test\r\nAccept: */*\r\nHost: dup.test\r\n\r\n"},
      {"append replaces the seed field in place",
       &Seed,
       {"x-drop"},
       {{"host", "new.test"}, {"User-Agent", "t"}},
       "host: new.test\r\nAccept: */*\r\nUser-Agent: t\r\n\r\n"},
      {"delete of an absent name", &Seed, {"Nothing"}, {{"Accept", "text/html"}},
       "Host: old.test\r\nAccept: text/html\r\nX-Drop: 1\r\nx-drop: 2\r\nHost: dup.test\r\n\r\n"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Section;
    ASSERT_EQ(BuildSection(C.Seed, C.Deletes, C.Appends, Section), EFI_SUCCESS);
    EXPECT_EQ(Section, C.Section);
  }
}

// A CR or LF in a value would start a new line or end the section early, and a name must be a
// token. Other control bytes in a value are allowed, as the case with \x01 in the previous test
// shows. One bad field refuses the whole call, even after a good one.
TEST_F(HostHttpUtilities, BuildRefusesFieldsThatWouldBreakTheBlock) {
  const struct {
    const char *Name;
    FieldList Appends;
  } Cases[] = {
      {"CR LF in a value adds a line", {{"X", "a\r\nInjected: 1"}}},
      {"bare LF in a value", {{"X", "a\nb"}}},
      {"bare CR in a value", {{"X", "a\rb"}}},
      {"CR LF CR LF ends the block", {{"X", "a\r\n\r\nGET / HTTP/1.1"}}},
      {"LF in a name", {{"X\nY", "1"}}},
      {"CR in a name", {{"X\r", "1"}}},
      {"empty name", {{"", "1"}}},
      {"space in a name", {{"X Y", "1"}}},
      {"colon in a name", {{"X:Y", "1"}}},
      {"separator in a name", {{"X(Y)", "1"}}},
      {"non-ASCII in a name", {{"X\xC3\xA9", "1"}}},
      {"a good field before a bad one", {{"Good", "1"}, {"Bad", "\n"}}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Section;
    // BuildSection also checks here that no message or size was stored.
    EXPECT_EQ(BuildSection(nullptr, {}, C.Appends, Section), EFI_INVALID_PARAMETER);
  }
  // The seed is held to field syntax as well: a line without a colon refuses the build.
  const std::string BadSeed = "no colon here\r\n\r\n";
  std::string Section;
  EXPECT_EQ(BuildSection(&BadSeed, {}, {}, Section), EFI_INVALID_PARAMETER);
}

// Each call spoils one argument of an otherwise good call. A list pointer may be null only if its
// count is 0, which BuildSection relies on, and the entries, names and values in a list may not be
// null.
TEST_F(HostHttpUtilities, BuildRefusesNullArguments) {
  CHAR8 Name[] = "A", Value[] = "1";
  EFI_HTTP_HEADER Header = {Name, Value};
  EFI_HTTP_HEADER *List[] = {&Header};
  EFI_HTTP_HEADER *NullEntry[] = {nullptr};
  EFI_HTTP_HEADER NullName = {nullptr, Value}, NullValue = {Name, nullptr};
  EFI_HTTP_HEADER *NullNameList[] = {&NullName}, *NullValueList[] = {&NullValue};
  CHAR8 *NullDelete[] = {nullptr};
  UINTN Size = 0;
  VOID *Message = nullptr;
  EXPECT_EQ(Utilities->Build(nullptr, 0, nullptr, 0, nullptr, 1, List, &Size, &Message), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, 1, List, nullptr, &Message), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, 1, List, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, 1, nullptr, &Size, &Message), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 1, nullptr, 1, List, &Size, &Message), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 1, NullDelete, 1, List, &Size, &Message), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, 1, NullEntry, &Size, &Message), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, 1, NullNameList, &Size, &Message),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, 1, NullValueList, &Size, &Message),
            EFI_INVALID_PARAMETER);
  // Message started out null, so this covers all the refused calls that were given it.
  EXPECT_EQ(Message, nullptr);
}

// Spaces and tabs are trimmed around a value but kept inside it: a space, a tab and a space before
// 12 vanish, while the two spaces in "a  b" stay. The name ends at the first colon, so later
// colons belong to the value.
TEST_F(HostHttpUtilities, ParseSplitsFieldLines) {
  // Parsing ends at the empty line or at the end of the block, whichever comes first. The final
  // empty line, and even the last line's CR LF, may therefore be absent, and whatever follows the
  // empty line is ignored.
  const struct {
    const char *Name;
    std::string Block;
    FieldList Fields;
  } Cases[] = {
      {"two fields", "Host: example.test\r\nAccept: */*\r\n\r\n", {{"Host", "example.test"}, {"Accept", "*/*"}}},
      {"blanks around the value trimmed", "Content-Length: \t 12 \t\r\n\r\n", {{"Content-Length", "12"}}},
      {"inner blanks kept", "X: a  b\tc\r\n\r\n", {{"X", "a  b\tc"}}},
      {"no blank after the colon", "X:1\r\n\r\n", {{"X", "1"}}},
      {"empty value", "X-Empty:\r\nY:   \r\n\r\n", {{"X-Empty", ""}, {"Y", ""}}},
      {"colons in the value", "Location: https://h:1/p\r\n\r\n", {{"Location", "https://h:1/p"}}},
      {"duplicates kept in order", "A: 1\r\na: 2\r\n\r\n", {{"A", "1"}, {"a", "2"}}},
      {"obs-text kept", "X: caf\xC3\xA9\r\n\r\n", {{"X", "caf\xC3\xA9"}}},
      {"no final empty line", "A: 1\r\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"last line unterminated", "A: 1\r\nB: 2", {{"A", "1"}, {"B", "2"}}},
      {"bytes after the empty line are not fields", "A: 1\r\n\r\nnot a field", {{"A", "1"}}},
      {"only the empty line", "\r\n", {}},
      {"nothing", "", {}},
      {"colon at the end of the block", "A:", {{"A", ""}}},
      {"blanks up to the end of the block", "A: 1\r\nB: \t", {{"A", "1"}, {"B", ""}}},
      {"every tchar in a name", "!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n", {{"!#$%&'*+-.^_`|~09azAZ", "v"}}},
      {"control and separator bytes in a value", "X: (\x01\x7F\"@)\r\n\r\n", {{"X", "(\x01\x7F\"@)"}}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    FieldList Fields;
    ASSERT_EQ(ParseBlock(C.Block, Fields), EFI_SUCCESS);
    EXPECT_EQ(Fields, C.Fields);
  }
}

// Many blocks start with a good field, so the refusal must also discard what was already parsed;
// ParseBlock checks that no output was stored. Leniency at the end of a block has limits: "B: 2"
// without CR LF is a field, but a lone CR or a name without its colon is an error.
TEST_F(HostHttpUtilities, ParseRefusesBrokenFieldSyntax) {
  const struct {
    const char *Name;
    // The cases with a NUL pass an explicit length of 10, because a string built from a plain
    // literal would stop at the NUL. An octal escape takes at most three digits, so "\0002" is a
    // NUL followed by the digit 2.
    std::string Block;
  } Cases[] = {
      {"line without colon", "A: 1\r\nGarbage\r\n\r\n"},
      {"space before the colon", "Host : example.test\r\n\r\n"},
      {"tab before the colon", "Host\t: example.test\r\n\r\n"},
      {"empty name", ": value\r\n\r\n"},
      {"name not a token", "X(Y): 1\r\n\r\n"},
      {"obsolete line folding with a space", "A: 1\r\n continued\r\n\r\n"},
      {"obsolete line folding with a tab", "A: 1\r\n\tcontinued\r\n\r\n"},
      {"whitespace before the first field", " A: 1\r\n\r\n"},
      {"bare LF line end", "A: 1\nB: 2\r\n\r\n"},
      {"bare CR in a value", "A: 1\r2\r\n\r\n"},
      {"CR at the very end", "A: 1\r"},
      {"NUL in a value", std::string("A: 1\0002\r\n\r\n", 10)},
      {"NUL in a name", std::string("A\000B: 1\r\n\r\n", 10)},
      {"separator at the start of a line", "A: 1\r\n(B): 2\r\n\r\n"},
      {"name running to the end of the block", "A: 1\r\nB"},
      {"empty line ended by a bare LF", "A: 1\r\n\nB: 2\r\n"},
      {"empty line ended by a bare CR", "A: 1\r\n\rB: 2\r\n"},
      {"CR CR LF", "A: 1\r\r\n\r\n"},
      {"folding after the first field only", "A: 1\r\nB: 2\r\n  3\r\n\r\n"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    FieldList Fields;
    EXPECT_EQ(ParseBlock(C.Block, Fields), EFI_INVALID_PARAMETER);
  }
  EFI_HTTP_HEADER *Headers = nullptr;
  UINTN Count = 0;
  // The calls below pass 8, the length of the text without the array's own terminator.
  CHAR8 Block[] = "A: 1\r\n\r\n";
  EXPECT_EQ(Utilities->Parse(nullptr, Block, 8, &Headers, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Parse(Utilities, nullptr, 8, &Headers, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Parse(Utilities, Block, 8, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Utilities->Parse(Utilities, Block, 8, &Headers, nullptr), EFI_INVALID_PARAMETER);
}

// Two fields need 1 + 2 * 2 = 5 allocations, which is why the loop runs from 1 to 5.
TEST_F(HostHttpUtilities, PoolExhaustionLeavesNothingBehind) {
  // Parse makes the array and two strings per field: fail each in turn.
  const std::string Block = "A: 1\r\nB: 2\r\n\r\n";
  for (uint64_t Attempt = 1; Attempt <= 5; ++Attempt) {
    SCOPED_TRACE(Attempt);
    // The count starts afresh at each call, so Attempt picks one allocation within the next Parse.
    Host->pool().FailNth(Attempt);
    FieldList Fields;
    EXPECT_EQ(ParseBlock(Block, Fields), EFI_OUT_OF_RESOURCES);
    // What was allocated before the failure must be given back: four blocks when the fifth
    // allocation fails.
    EXPECT_FALSE(Host->pool().HasLeaks()) << Host->pool().LeakReport();
  }
  Host->pool().FailNth(1);
  std::string Section;
  EXPECT_EQ(BuildSection(nullptr, {}, {{"A", "1"}}, Section), EFI_OUT_OF_RESOURCES);
  // Ends the forced failures before the fixture tears down.
  Host->pool().StopFailing();
}

// More fields than a usual block holds, in both directions: none lost or
// reordered when the field list outgrows its first room.
TEST_F(HostHttpUtilities, ManyFieldsSurviveBuildAndParse) {
  FieldList Fields;
  for (int Index = 0; Index < 100; ++Index) {
    // Value lengths vary so that a misplaced offset would show: index 0 gives "0", 8 gives "v8"
    // and 13 gives six v's and "13".
    Fields.push_back({"X-Field-" + std::to_string(Index), std::string(Index % 7, 'v') + std::to_string(Index)});
  }
  std::string Section;
  ASSERT_EQ(BuildSection(nullptr, {}, Fields, Section), EFI_SUCCESS);
  FieldList Parsed;
  ASSERT_EQ(ParseBlock(Section, Parsed), EFI_SUCCESS);
  EXPECT_EQ(Parsed, Fields);

  // The seed's fields replaced in place by later appends of the same names.
  FieldList Replacements = {{"x-field-99", "last"}, {"X-FIELD-0", "first"}};
  std::string Rebuilt;
  // The replacements are listed last field first and in another letter case, so they land
  // correctly only if Build places them by name and not by position in the list.
  ASSERT_EQ(BuildSection(&Section, {"X-Field-50"}, Replacements, Rebuilt), EFI_SUCCESS);
  FieldList Expected = Fields;
  // Field 50 is deleted, which leaves 99. The first and last keep their places but take the
  // spelling and value of their replacements.
  Expected.erase(Expected.begin() + 50);
  Expected.front() = Replacements[1];
  Expected.back() = Replacements[0];
  ASSERT_EQ(ParseBlock(Rebuilt, Parsed), EFI_SUCCESS);
  EXPECT_EQ(Parsed, Expected);
}

// The empty value is the delicate one: Build writes a space after its colon, and Parse has to trim
// that away to return an empty string.
TEST_F(HostHttpUtilities, BuildThenParseGivesTheFieldsBack) {
  const FieldList Fields = {{"Host", "example.test"}, {"X-Empty", ""}, {"Accept-Encoding", "gzip, br"}};
  std::string Section;
  ASSERT_EQ(BuildSection(nullptr, {}, Fields, Section), EFI_SUCCESS);
  FieldList Parsed;
  ASSERT_EQ(ParseBlock(Section, Parsed), EFI_SUCCESS);
  EXPECT_EQ(Parsed, Fields);
}

}  // namespace
