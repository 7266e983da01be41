// The decimal and hexadecimal readers: what they consume, where they stop,
// and how they fail.

#include <gtest/gtest.h>

#include <string>

#include "message/text_numbers.h"

namespace {

struct ReaderCase {
  const char *Name;
  std::string Text;
  EFI_STATUS Status;
  UINT64 Value;
  size_t EndOffset;  // where End must point, from the start of Text
};

constexpr UINT64 AllOnes = ~static_cast<UINT64>(0);

void CheckReader(EFI_STATUS(EFIAPI *Reader)(const CHAR8 *, const CHAR8 **, UINT64 *), const ReaderCase &Case) {
  SCOPED_TRACE(Case.Name);
  UINT64 Value = 12345;
  const CHAR8 *End = nullptr;
  EXPECT_EQ(Reader(Case.Text.c_str(), &End, &Value), Case.Status);
  EXPECT_EQ(Value, Case.Value);
  EXPECT_EQ(static_cast<size_t>(End - Case.Text.c_str()), Case.EndOffset);
  // End is optional: the reading is the same without it.
  UINT64 Again = 0;
  EXPECT_EQ(Reader(Case.Text.c_str(), nullptr, &Again), Case.Status);
  EXPECT_EQ(Again, Case.Value);
}

TEST(MessageTextNumbers, DecimalReadsStopsAndOverflows) {
  const ReaderCase Cases[] = {
      {"plain", "42", EFI_SUCCESS, 42, 2},
      {"stops at first non-digit", "80/index", EFI_SUCCESS, 80, 2},
      {"empty text is zero", "", EFI_SUCCESS, 0, 0},
      {"no digits is zero", "abc", EFI_SUCCESS, 0, 0},
      {"sign is not a digit", "-5", EFI_SUCCESS, 0, 0},
      {"spaces and tabs skipped", " \t 7 ", EFI_SUCCESS, 7, 4},
      {"leading zeros skipped", "0080", EFI_SUCCESS, 80, 4},
      {"zeros do not count toward overflow", std::string(40, '0') + "1", EFI_SUCCESS, 1, 41},
      {"largest value", "18446744073709551615", EFI_SUCCESS, AllOnes, 20},
      {"one past the largest", "18446744073709551616", EFI_UNSUPPORTED, AllOnes, 19},
      {"overflow stops on the digit", "99999999999999999999123", EFI_UNSUPPORTED, AllOnes, 19},
      {"twenty-one digits", "100000000000000000000", EFI_UNSUPPORTED, AllOnes, 20},
  };
  for (const ReaderCase &Case : Cases) {
    CheckReader(DecimalTextToUint64, Case);
  }
}

TEST(MessageTextNumbers, HexReadsPrefixAndOverflows) {
  const ReaderCase Cases[] = {
      {"lower case", "ff", EFI_SUCCESS, 0xff, 2},
      {"mixed case", "aBcD", EFI_SUCCESS, 0xabcd, 4},
      {"prefix", "0x1f", EFI_SUCCESS, 0x1f, 4},
      {"upper prefix", "0X1F:", EFI_SUCCESS, 0x1f, 4},
      {"prefix after zeros", "000x10", EFI_SUCCESS, 0x10, 6},
      {"prefix after blanks", " \t0x10", EFI_SUCCESS, 0x10, 6},
      {"prefix alone", "0x", EFI_SUCCESS, 0, 2},
      {"x without zero ends at once", "x1f", EFI_SUCCESS, 0, 0},
      {"x without zero after blanks", "  x1", EFI_SUCCESS, 0, 2},
      {"x after a digit other than zero", "1x2", EFI_SUCCESS, 1, 1},
      {"stops at non-digit", "1g", EFI_SUCCESS, 1, 1},
      {"largest value", "ffffffffffffffff", EFI_SUCCESS, AllOnes, 16},
      {"seventeen digits", "10000000000000000", EFI_UNSUPPORTED, AllOnes, 16},
  };
  for (const ReaderCase &Case : Cases) {
    CheckReader(HexTextToUint64, Case);
  }
}

TEST(MessageTextNumbers, RefusesNullArgumentsAndOverlongText) {
  UINT64 Value = 0;
  for (auto Reader : {DecimalTextToUint64, HexTextToUint64}) {
    EXPECT_EQ(Reader(nullptr, nullptr, &Value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Reader("1", nullptr, nullptr), EFI_INVALID_PARAMETER);

    // The limit is on the text, not on the digits: a million zeros read,
    // one more character does not.
    std::string AtLimit(MaxNumberTextLength, '0');
    EXPECT_EQ(Reader(AtLimit.c_str(), nullptr, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, 0u);
    std::string Overlong = "1" + AtLimit;
    EXPECT_EQ(Reader(Overlong.c_str(), nullptr, &Value), EFI_INVALID_PARAMETER);
  }
}

}  // namespace
