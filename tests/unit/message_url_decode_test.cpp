// Percent decoding of a URL component span.

#include <gtest/gtest.h>

#include <string>

#include "message/url_decode.h"

namespace {

TEST(MessageUrlDecode, DecodesEscapesInsideTheSpan) {
  const struct {
    const char *Name;
    std::string Text;
    EFI_STATUS Status;
    std::string Decoded;
  } Cases[] = {
      {"plain", "example.test", EFI_SUCCESS, "example.test"},
      {"escape", "%41", EFI_SUCCESS, "A"},
      {"either case", "%4a%4A", EFI_SUCCESS, "JJ"},
      {"zero byte", "a%00b", EFI_SUCCESS, std::string("a\0b", 3)},
      {"escaped percent", "%25eth0", EFI_SUCCESS, "%eth0"},
      {"high byte", "%fF", EFI_SUCCESS, "\xff"},
      {"lone percent", "%", EFI_INVALID_PARAMETER, ""},
      {"one digit", "%4", EFI_INVALID_PARAMETER, ""},
      {"not hex", "%4g", EFI_INVALID_PARAMETER, ""},
      {"sign is not hex", "%+1", EFI_INVALID_PARAMETER, ""},
      {"truncated at the end", "ab%2", EFI_INVALID_PARAMETER, ""},
      {"percent of a percent", "%%41", EFI_INVALID_PARAMETER, ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Output(C.Text.size(), '?');
    UINT32 Length = 99;
    ASSERT_EQ(DecodeUrlComponent(C.Text.data(), static_cast<UINT32>(C.Text.size()), Output.data(), &Length),
              C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Output.substr(0, Length), C.Decoded);
    }
  }
}

TEST(MessageUrlDecode, EscapeDigitsMustLieInsideTheSpan) {
  // The bytes after the span belong to the next component.
  const char Text[] = "%41";
  CHAR8 Output[4];
  UINT32 Length = 0;
  EXPECT_EQ(DecodeUrlComponent(Text, 2, Output, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeUrlComponent(Text, 3, Output, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 1u);
}

TEST(MessageUrlDecode, RefusesEmptySpanAndNullArguments) {
  CHAR8 Output[4];
  UINT32 Length = 0;
  EXPECT_EQ(DecodeUrlComponent("a", 0, Output, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeUrlComponent(nullptr, 1, Output, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeUrlComponent("a", 1, nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeUrlComponent("a", 1, Output, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
