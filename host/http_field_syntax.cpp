// Field names, field values and field lines.
//
// Every response's header block goes through ParseFieldBlock, so it reads
// each byte once and classifies it with one table look-up: a search per
// line for the line end and then for the colon, and a search of the tchar
// list per name byte, cost more than the rest of a small request's parsing.

#include "host/http_field_syntax.h"

#include <array>
#include <cstdint>

namespace tessaro::host {
namespace {

enum : uint8_t {
  kTchar = 1,    // may appear in a token
  kBlank = 2,    // SP or HTAB
  kLineEnd = 4,  // CR, LF or NUL: ends a line, well-formed or not
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> Classes{};
  for (int Character = '0'; Character <= '9'; ++Character) {
    Classes[Character] = kTchar;
  }
  for (int Character = 'A'; Character <= 'Z'; ++Character) {
    Classes[Character] = kTchar;
    Classes[Character - 'A' + 'a'] = kTchar;
  }
  for (char Character : std::string_view("!#$%&'*+-.^_`|~")) {
    Classes[static_cast<unsigned char>(Character)] = kTchar;
  }
  Classes[' '] = Classes['\t'] = kBlank;
  Classes['\r'] = Classes['\n'] = Classes['\0'] = kLineEnd;
  return Classes;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool Is(char Character, uint8_t Class) { return (kClasses[static_cast<unsigned char>(Character)] & Class) != 0; }

char FoldCase(char Character) {
  return (Character >= 'a' && Character <= 'z') ? static_cast<char>(Character - 'a' + 'A') : Character;
}

}  // namespace

bool IsHttpToken(std::string_view Text) {
  if (Text.empty()) {
    return false;
  }
  for (char Character : Text) {
    if (!Is(Character, kTchar)) {
      return false;
    }
  }
  return true;
}

bool IsWritableFieldValue(std::string_view Value) {
  for (char Character : Value) {
    if (Is(Character, kLineEnd)) {
      return false;
    }
  }
  return true;
}

bool ParseFieldBlock(std::string_view Block, std::vector<HttpField> &Fields) {
  Fields.clear();
  const char *Text = Block.data();
  const size_t Size = Block.size();
  size_t Start = 0;
  while (Start < Size) {
    // The name runs to the first byte that is not tchar, which must be the
    // colon; a line that starts with anything else is either the empty
    // line (CR LF) or broken: a blank (folding), a bare line end, a
    // separator.
    size_t Colon = Start;
    while (Colon < Size && Is(Text[Colon], kTchar)) {
      ++Colon;
    }
    if (Colon == Start) {
      return Text[Start] == '\r' && Start + 1 < Size && Text[Start + 1] == '\n';
    }
    if (Colon == Size || Text[Colon] != ':') {
      return false;
    }
    // The value runs to the first CR, LF or NUL; only CR LF may end it.
    size_t ValueStart = Colon + 1;
    while (ValueStart < Size && Is(Text[ValueStart], kBlank)) {
      ++ValueStart;
    }
    size_t Stop = ValueStart;
    while (Stop < Size && !Is(Text[Stop], kLineEnd)) {
      ++Stop;
    }
    size_t ValueEnd = Stop;
    while (ValueEnd > ValueStart && Is(Text[ValueEnd - 1], kBlank)) {
      --ValueEnd;
    }
    size_t Next = Size;
    if (Stop < Size) {
      if (Text[Stop] != '\r' || Stop + 1 >= Size || Text[Stop + 1] != '\n') {
        return false;
      }
      Next = Stop + 2;
    }
    Fields.push_back({Block.substr(Start, Colon - Start), Block.substr(ValueStart, ValueEnd - ValueStart)});
    Start = Next;
  }
  return true;
}

bool FieldNamesEqual(std::string_view First, std::string_view Second) {
  if (First.size() != Second.size()) {
    return false;
  }
  for (size_t Index = 0; Index < First.size(); ++Index) {
    if (FoldCase(First[Index]) != FoldCase(Second[Index])) {
      return false;
    }
  }
  return true;
}

}  // namespace tessaro::host
