#pragma once
// The system table's consoles. Text written to ConOut and StdErr is kept
// (as UTF-8) for tests, and echoed to the process's stdout and stderr when
// the firmware was booted with FirmwareOptions::echo_console. ConIn never
// has a key.

#include <string>

#include "efi/efi_system_table.h"

namespace tessaro::host {

class Console {
public:
  explicit Console(bool Echo);
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut() { return &Out; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr() { return &Err; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn() { return &In; }

  // Everything written so far.
  const std::string &Output() const { return OutText; }
  const std::string &ErrorOutput() const { return ErrText; }
  // Returns the ConOut text and forgets it.
  std::string TakeOutput();
  void Clear();

  // Called by the protocol functions.
  void Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const std::string &Utf8);
  SIMPLE_TEXT_OUTPUT_MODE *ModeOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  bool Owns(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) const { return This == &Out || This == &Err; }
  void SetWaitForKey(EFI_EVENT Event) { In.WaitForKey = Event; }

private:
  bool Echo;
  SIMPLE_TEXT_OUTPUT_MODE OutMode;
  SIMPLE_TEXT_OUTPUT_MODE ErrMode;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Err;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  std::string OutText;
  std::string ErrText;
};

} // namespace tessaro::host
