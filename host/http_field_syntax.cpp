// Field names, field values and field lines.

#include "host/http_field_syntax.h"

namespace tessaro::host {
namespace {

bool IsTchar(unsigned char Character) {
  if ((Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'Z') ||
      (Character >= 'a' && Character <= 'z')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(Character)) != std::string_view::npos;
}

bool IsBlank(char Character) { return Character == ' ' || Character == '\t'; }

char FoldCase(char Character) {
  return (Character >= 'a' && Character <= 'z') ? static_cast<char>(Character - 'a' + 'A') : Character;
}

// One field line, without its line end.
bool ParseFieldLine(std::string_view Line, HttpField &Field) {
  if (IsBlank(Line.front())) {
    return false;
  }
  const size_t Colon = Line.find(':');
  if (Colon == std::string_view::npos || !IsHttpToken(Line.substr(0, Colon))) {
    return false;
  }
  std::string_view Value = Line.substr(Colon + 1);
  while (!Value.empty() && IsBlank(Value.front())) {
    Value.remove_prefix(1);
  }
  while (!Value.empty() && IsBlank(Value.back())) {
    Value.remove_suffix(1);
  }
  Field.Name.assign(Line.substr(0, Colon));
  Field.Value.assign(Value);
  return true;
}

}  // namespace

bool IsHttpToken(std::string_view Text) {
  if (Text.empty()) {
    return false;
  }
  for (char Character : Text) {
    if (!IsTchar(static_cast<unsigned char>(Character))) {
      return false;
    }
  }
  return true;
}

bool IsWritableFieldValue(std::string_view Value) {
  return Value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool ParseFieldBlock(std::string_view Block, std::vector<HttpField> &Fields) {
  Fields.clear();
  size_t Start = 0;
  while (Start < Block.size()) {
    // The line runs to the first CR, LF or NUL; only CR LF may end it.
    const size_t Stop = Block.find_first_of(std::string_view("\r\n\0", 3), Start);
    std::string_view Line = Block.substr(Start, Stop == std::string_view::npos ? std::string_view::npos : Stop - Start);
    size_t Next = Block.size();
    if (Stop != std::string_view::npos) {
      if (Block[Stop] != '\r' || Stop + 1 >= Block.size() || Block[Stop + 1] != '\n') {
        return false;
      }
      Next = Stop + 2;
    }
    if (Line.empty()) {
      // The empty line that ends the header section.
      return true;
    }
    HttpField Field;
    if (!ParseFieldLine(Line, Field)) {
      return false;
    }
    Fields.push_back(std::move(Field));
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
