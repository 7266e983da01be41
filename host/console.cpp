// Simple text output and input protocols of the host consoles.

#include "host/console.h"

#include <cstdio>

#include "host/firmware.h"
#include "host/text.h"

namespace tessaro::host {

namespace {

// Serves the console tables by finding the running firmware's console from the caller's table
// pointer. Text passes through ConsoleOf, becomes UTF-8 and is appended by Write to the buffer of
// the table it came in on, while mode calls change that table's own mode record. The screen is
// only bookkeeping: there is one mode, output does not move the cursor, and reading a key always
// reports that none is ready.
constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;

// Yields nullptr when no firmware is current, or when This is null or not one of its two output
// tables; callers turn that into EFI_INVALID_PARAMETER.
Console *ConsoleOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Firmware *F = Firmware::Current();
  return F != nullptr && This != nullptr && F->console().Owns(This) ? &F->console() : nullptr;
}

EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  return ConsoleOf(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  Console *C = ConsoleOf(This);
  if (C == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  C->Write(This, Ucs2ToUtf8(String));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return ConsoleOf(This) != nullptr && String != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                UINTN *Rows) {
  if (ConsoleOf(This) == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  if (ConsoleOf(This) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  Console *C = ConsoleOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Keeps the low seven bits, so 0x9F is stored as 0x1F.
  C->ModeOf(This)->Attribute = static_cast<INT32>(Attribute & 0x7F);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Console *C = ConsoleOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the cursor goes home; text already captured stays for Output and TakeOutput.
  C->ModeOf(This)->CursorColumn = 0;
  C->ModeOf(This)->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                        UINTN Row) {
  Console *C = ConsoleOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Positions count from zero, so 79 and 24 are the largest accepted; checking first also keeps
  // the INT32 casts below lossless.
  if (Column >= kColumns || Row >= kRows) {
    return EFI_UNSUPPORTED;
  }
  C->ModeOf(This)->CursorColumn = static_cast<INT32>(Column);
  C->ModeOf(This)->CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  Console *C = ConsoleOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  C->ModeOf(This)->CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  return Key == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

// The table keeps the Mode pointer, so the record must stay at its address as long as the table is
// in use.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL MakeOutput(SIMPLE_TEXT_OUTPUT_MODE *Mode) {
  return {TextReset,        TextOutputString, TextTestString,        TextQueryMode,    TextSetMode,
          TextSetAttribute, TextClearScreen,  TextSetCursorPosition, TextEnableCursor, Mode};
}

} // namespace

// Each table points at a mode record inside this same object, so a copied Console would write into
// the modes of the one it came from.
Console::Console(bool EchoOutput)
    : Echo(EchoOutput), OutMode{1, 0, EFI_LIGHTGRAY, 0, 0, TRUE}, ErrMode{1, 0, EFI_LIGHTGRAY,
                                                                          0, 0, TRUE},
      Out(MakeOutput(&OutMode)),
      Err(MakeOutput(&ErrMode)), In{InputReset, InputReadKeyStroke, nullptr} {}

// Text is kept whether or not it is echoed; a This other than &Err counts as ConOut.
void Console::Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const std::string &Utf8) {
  bool ToErr = This == &Err;
  (ToErr ? ErrText : OutText) += Utf8;
  if (Echo) {
    std::FILE *Stream = ToErr ? stderr : stdout;
    std::fwrite(Utf8.data(), 1, Utf8.size(), Stream);
    // Flushed on each write so that echoed text is not left in the stream's buffer if the process
    // dies.
    std::fflush(Stream);
  }
}

SIMPLE_TEXT_OUTPUT_MODE *Console::ModeOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return This == &Err ? &ErrMode : &OutMode;
}

std::string Console::TakeOutput() {
  std::string Taken;
  // The swap empties OutText without copying it; ErrText is left alone.
  Taken.swap(OutText);
  return Taken;
}

void Console::Clear() {
  OutText.clear();
  ErrText.clear();
}

} // namespace tessaro::host
