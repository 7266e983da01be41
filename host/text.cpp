// UCS-2 <-> UTF-8.

#include "host/text.h"

namespace tessaro::host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point that is no surrogate, which Ucs2ToUtf8 ensures. The lead byte's high bits
// give the sequence length and each later byte holds six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string &Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

} // namespace

std::string Ucs2ToUtf8(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    char32_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      // Each half supplies ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600. The extra increment keeps the low half from being read again as unpaired.
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = kReplacement;
    }
    AppendUtf8(Out, C);
  }
  return Out;
}

std::string Ucs2ToUtf8(const CHAR16 *Text) {
  if (Text == nullptr) {
    return {};
  }
  size_t Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Ucs2ToUtf8(std::u16string_view(Text, Length));
}

std::u16string Utf8ToUcs2(std::string_view Text) {
  std::u16string Out;
  size_t I = 0;
  while (I < Text.size()) {
    unsigned char B = static_cast<unsigned char>(Text[I]);
    // Four marks a byte that cannot start a sequence: a continuation byte (80 to BF) or F8 and
    // above.
    size_t Extra = B < 0x80           ? 0
                   : (B >> 5) == 0x6  ? 1
                   : (B >> 4) == 0xE  ? 2
                   : (B >> 3) == 0x1E ? 3
                                      : 4;
    char32_t C = Extra == 0 ? B : Extra == 1 ? (B & 0x1F) : Extra == 2 ? (B & 0x0F) : (B & 0x07);
    bool Valid = Extra < 4;
    for (size_t K = 1; Valid && K <= Extra; ++K) {
      if (I + K >= Text.size() || (static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) {
        Valid = false;
      } else {
        C = (C << 6) | (static_cast<unsigned char>(Text[I + K]) & 0x3F);
      }
    }
    if (!Valid) {
      Out += static_cast<char16_t>(kReplacement);
      // Step over one byte only, so that a valid character right after a broken sequence survives:
      // E2 82 41 gives U+FFFD twice, then "A".
      ++I;
      continue;
    }
    // A complete four-byte sequence is consumed whole and leaves a single U+FFFD, unlike malformed
    // bytes, which are replaced one by one.
    Out += static_cast<char16_t>(C > 0xFFFF || (C >= 0xD800 && C <= 0xDFFF) ? kReplacement : C);
    I += Extra + 1;
  }
  return Out;
}

} // namespace tessaro::host
