// ConsolePrint: a small formatter for the console line of the driver.

#include "tls/console_print.h"

#include <stdarg.h>

#include "support/base.h"

namespace {

// Fills a fixed line; characters beyond its room are dropped.
struct LineWriter {
  CHAR16 *Line;
  UINTN Used;

  VOID Put(CHAR16 Character) {
    if (Used + 1 < ConsolePrintBufferLength) {
      Line[Used++] = Character;
    }
  }
  VOID PutAscii(const CHAR8 *Text) {
    for (; Text != nullptr && *Text != '\0'; ++Text) {
      Put(static_cast<UINT8>(*Text));
    }
  }
  VOID PutUcs2(const CHAR16 *Text) {
    for (; Text != nullptr && *Text != 0; ++Text) {
      Put(*Text);
    }
  }
  VOID PutNumber(UINT64 Value, UINT32 Base, BOOLEAN Upper) {
    CHAR16 Digits[20];
    UINTN Count = 0;
    const CHAR8 *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      Digits[Count++] = static_cast<CHAR16>(Set[Value % Base]);
      Value /= Base;
    } while (Value != 0);
    while (Count > 0) {
      Put(Digits[--Count]);
    }
  }
};

// Writes one directive; Format points at the character after '%'. Returns
// the position after the directive.
const CHAR8 *PutDirective(LineWriter &Writer, const CHAR8 *Format, va_list &Arguments) {
  BOOLEAN Long = FALSE;
  if (*Format == 'l') {
    Long = TRUE;
    ++Format;
  }
  switch (*Format) {
    case 'a':
      Writer.PutAscii(va_arg(Arguments, const CHAR8 *));
      break;
    case 's':
      Writer.PutUcs2(va_arg(Arguments, const CHAR16 *));
      break;
    case 'c':
      Writer.Put(static_cast<CHAR16>(va_arg(Arguments, int)));
      break;
    case 'd': {
      INT64 Value = Long ? va_arg(Arguments, INT64) : va_arg(Arguments, int);
      UINT64 Magnitude = static_cast<UINT64>(Value);
      if (Value < 0) {
        Writer.Put('-');
        Magnitude = 0 - Magnitude;
      }
      Writer.PutNumber(Magnitude, 10, FALSE);
      break;
    }
    case 'u':
    case 'x':
    case 'X': {
      UINT64 Value = Long ? va_arg(Arguments, UINT64) : va_arg(Arguments, unsigned);
      Writer.PutNumber(Value, *Format == 'u' ? 10 : 16, *Format == 'X');
      break;
    }
    case '%':
      Writer.Put('%');
      break;
    case '\0':
      // A lone '%' at the end is printed as it stands.
      Writer.Put('%');
      return Format;
    default:
      // Unknown directives are printed as they stand.
      Writer.Put('%');
      if (Long) {
        Writer.Put('l');
      }
      Writer.Put(static_cast<UINT8>(*Format));
      break;
  }
  return Format + 1;
}

}  // namespace

UINTN ConsolePrint(const CHAR8 *Format, ...) {
  auto *Line = static_cast<CHAR16 *>(AllocatePoolBytes(ConsolePrintBufferLength * sizeof(CHAR16)));
  if (Line == nullptr) {
    return 0;
  }
  LineWriter Writer{Line, 0};
  va_list Arguments;
  va_start(Arguments, Format);
  const CHAR8 *At = Format;
  while (*At != '\0') {
    if (*At == '%') {
      At = PutDirective(Writer, At + 1, Arguments);
    } else if (*At == '\n' || (*At == '\r' && At[1] == '\n')) {
      // LF, CR LF and LF CR all end the line with one CR LF pair.
      At += (At[0] == '\n' && At[1] == '\r') || At[0] == '\r' ? 2 : 1;
      Writer.Put('\r');
      Writer.Put('\n');
    } else {
      Writer.Put(static_cast<UINT8>(*At++));
    }
  }
  va_end(Arguments);
  Line[Writer.Used] = 0;

  UINTN Produced = Writer.Used;
  if (gST != nullptr && gST->ConOut != nullptr && EFI_ERROR(gST->ConOut->OutputString(gST->ConOut, Line))) {
    Produced = 0;
  }
  FreePoolBytes(Line);
  return Produced;
}
