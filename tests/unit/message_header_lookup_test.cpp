// Case-insensitive comparison and header search.

#include <gtest/gtest.h>

#include "message/header_lookup.h"

namespace {

TEST(MessageHeaderLookup, CompareFoldsLettersOnly) {
  const struct {
    const char *First;
    const char *Second;
    bool Equal;
  } Cases[] = {
      {"Content-Length", "content-length", true},
      {"TRANSFER-ENCODING", "transfer-encoding", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "a", false},
      {"Content-Length", "Content_Length", false},
      // Folding by clearing bit 5 would make these pairs equal.
      {"[", "{", false},
      {"@", "`", false},
      {"^", "~", false},
      {"\xE9", "\xC9", false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.First) + " / " + C.Second);
    EXPECT_EQ(CompareTextNoCase(C.First, C.Second) == 0, C.Equal);
    EXPECT_EQ(CompareTextNoCase(C.Second, C.First) == 0, C.Equal);
  }
}

// A bounded text (a list element, a URL's first bytes) against a name.
TEST(MessageHeaderLookup, MatchComparesExactlyTheBytesGiven) {
  const struct {
    const char *Text;
    UINTN Length;
    const char *Name;
    bool Equal;
  } Cases[] = {
      {"Close, keep-alive", 5, "close", true},
      {"chunked;q=1", 7, "chunked", true},
      {"HTTPS://host", 8, "https://", true},
      {"clos", 4, "close", false},   // shorter than the name
      {"closed", 6, "close", false}, // longer than the name
      {"http://x", 8, "https://", false},
      {"htt", 8, "https://", false}, // a NUL inside the length stops the match
      {"", 0, "", true},
      {"x", 0, "", true},
      {"[", 1, "{", false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Text) + " / " + C.Name);
    EXPECT_EQ(MatchTextNoCase(C.Text, C.Length, C.Name) != FALSE, C.Equal);
  }
}

TEST(MessageHeaderLookup, FindsFirstMatchInArrayOrder) {
  CHAR8 Host[] = "Host", Accept[] = "accept", AcceptUpper[] = "ACCEPT";
  CHAR8 V1[] = "a", V2[] = "b", V3[] = "c";
  EFI_HTTP_HEADER Headers[] = {{Host, V1}, {Accept, V2}, {AcceptUpper, V3}};

  EXPECT_EQ(LookupHeader(3, Headers, "Accept"), &Headers[1]);
  EXPECT_EQ(LookupHeader(3, Headers, "HOST"), &Headers[0]);
  EXPECT_EQ(LookupHeader(3, Headers, "Accept-Encoding"), nullptr);
  EXPECT_EQ(LookupHeader(3, Headers, "Acc"), nullptr);
  // Only the first HeaderCount entries are searched.
  EXPECT_EQ(LookupHeader(1, Headers, "Accept"), nullptr);

  EXPECT_EQ(LookupHeader(0, Headers, "Host"), nullptr);
  EXPECT_EQ(LookupHeader(3, nullptr, "Host"), nullptr);
  EXPECT_EQ(LookupHeader(3, Headers, nullptr), nullptr);
}

}  // namespace
