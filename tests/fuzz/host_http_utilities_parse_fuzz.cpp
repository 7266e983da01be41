// The host's EFI_HTTP_UTILITIES_PROTOCOL.Parse on arbitrary header blocks.
// Every field it returns must be writable again: names are tokens, values
// hold no CR, LF or NUL and carry no surrounding blanks, and Build of the
// fields parses back to the same fields. Nothing leaks, on success or on
// refusal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi/efi_http_utilities.h"
#include "fuzz_firmware.h"
#include "host/http_field_syntax.h"

namespace {

void Require(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

// Each name and value is a pool allocation of its own, and the array is another. The array goes
// last because the loop reads the pointers from it.
void FreeFields(EFI_HTTP_HEADER *Fields, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    FreePoolBytes(Fields[Index].FieldName);
    FreePoolBytes(Fields[Index].FieldValue);
  }
  FreePoolBytes(Fields);
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Sets gBS, which the lookup below needs. What booting allocates is in the pool before Leaks
  // takes its count.
  tessaro::fuzz::BootedFirmware();
  tessaro::fuzz::LeakCheck Leaks;
  EFI_HTTP_UTILITIES_PROTOCOL *Utilities = nullptr;
  Require(gBS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Utilities)) ==
          EFI_SUCCESS);

  std::vector<CHAR8> Block(Data, Data + Size);
  // An empty vector's data() may be null, so an input of no bytes is passed as a valid pointer
  // with length 0.
  CHAR8 Empty = 0;
  EFI_HTTP_HEADER *Fields = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = Utilities->Parse(Utilities, Size ? Block.data() : &Empty, Size, &Fields, &Count);
  if (EFI_ERROR(Status)) {
    // A refusal must leave both outputs empty, since this return frees nothing and Leaks would
    // abort on whatever remained.
    Require(Status == EFI_INVALID_PARAMETER && Fields == nullptr && Count == 0);
    return 0;
  }
  Require((Count == 0) == (Fields == nullptr));
  std::vector<EFI_HTTP_HEADER *> Pointers;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const std::string Name = Fields[Index].FieldName;
    const std::string Value = Fields[Index].FieldValue;
    Require(tessaro::host::IsHttpToken(Name) && tessaro::host::IsWritableFieldValue(Value));
    // The empty test comes first because front() and back() are undefined on an empty string.
    Require(Value.empty() || (!IsBlank(Value.front()) && !IsBlank(Value.back())));
    // These pointers borrow the entries of Fields, so Fields must stay allocated until Build has
    // returned.
    Pointers.push_back(&Fields[Index]);
  }

  UINTN SectionSize = 0;
  VOID *Section = nullptr;
  // With no seed message and no delete list, the section is made from the parsed fields alone.
  Require(Utilities->Build(Utilities, 0, nullptr, 0, nullptr, Count, Pointers.data(), &SectionSize, &Section) ==
          EFI_SUCCESS);
  EFI_HTTP_HEADER *Again = nullptr;
  UINTN AgainCount = 0;
  Require(Utilities->Parse(Utilities, static_cast<CHAR8 *>(Section), SectionSize, &Again, &AgainCount) ==
          EFI_SUCCESS);
  // Checked before the loop, which indexes both arrays by Count.
  Require(AgainCount == Count);
  for (UINTN Index = 0; Index < Count; ++Index) {
    Require(std::strcmp(Again[Index].FieldName, Fields[Index].FieldName) == 0);
    Require(std::strcmp(Again[Index].FieldValue, Fields[Index].FieldValue) == 0);
  }
  FreeFields(Again, AgainCount);
  FreePoolBytes(Section);
  FreeFields(Fields, Count);
  return 0;
}
