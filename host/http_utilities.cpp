// EFI_HTTP_UTILITIES_PROTOCOL of the host firmware.

#include "host/http_utilities.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "host/firmware.h"
#include "host/http_field_syntax.h"

namespace tessaro::host {
namespace {

// The installed interface and the firmware whose pool serves its callers.
// Protocol comes first, so the interface pointer is the record's address.
struct HttpUtilitiesRecord {
  EFI_HTTP_UTILITIES_PROTOCOL Protocol;
  EFI_BOOT_SERVICES *BootServices;
  EFI_HANDLE Handle;
  bool Installed;
};
static_assert(offsetof(HttpUtilitiesRecord, Protocol) == 0);

HttpUtilitiesRecord *RecordOf(EFI_HTTP_UTILITIES_PROTOCOL *This) {
  return reinterpret_cast<HttpUtilitiesRecord *>(This);
}

// Room for the fields of a usual header block, so that collecting them
// costs one allocation rather than one per doubling.
constexpr size_t kUsualFieldCount = 32;

// A NUL-terminated pool copy of Text, or null when the pool is exhausted.
CHAR8 *PoolString(EFI_BOOT_SERVICES *Bs, std::string_view Text) {
  void *Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Text.size() + 1, &Buffer))) {
    return nullptr;
  }
  auto *String = static_cast<CHAR8 *>(Buffer);
  std::memcpy(String, Text.data(), Text.size());
  String[Text.size()] = '\0';
  return String;
}

// Frees the strings of the first Count entries of Array, then Array.
void FreeHeaders(EFI_BOOT_SERVICES *Bs, EFI_HTTP_HEADER *Array, size_t Count) {
  for (size_t Index = 0; Index < Count; ++Index) {
    Bs->FreePool(Array[Index].FieldName);
    Bs->FreePool(Array[Index].FieldValue);
  }
  Bs->FreePool(Array);
}

// Applies one appended field to the fields of the seed: it takes the place
// of the first seed field of that name, whose others are dropped, or goes
// at the end.
void AppendField(std::vector<HttpField> &Fields, size_t SeedCount, HttpField Field) {
  size_t Replaced = SeedCount;
  for (size_t Index = 0; Index < SeedCount; ++Index) {
    if (!FieldNamesEqual(Fields[Index].Name, Field.Name)) {
      continue;
    }
    if (Replaced == SeedCount) {
      Replaced = Index;
      Fields[Index] = Field;
    } else {
      Fields[Index].Name = {};  // dropped when the section is written
    }
  }
  if (Replaced == SeedCount) {
    Fields.push_back(Field);
  }
}

// The header section of Fields: "Name: value" CR LF per field, then the
// empty line, and a NUL after them; Section has room for it all.
void WriteSection(const std::vector<HttpField> &Fields, CHAR8 *Section) {
  CHAR8 *Out = Section;
  for (const HttpField &Field : Fields) {
    if (Field.Name.empty()) {
      continue;
    }
    std::memcpy(Out, Field.Name.data(), Field.Name.size());
    Out += Field.Name.size();
    *Out++ = ':';
    *Out++ = ' ';
    std::memcpy(Out, Field.Value.data(), Field.Value.size());
    Out += Field.Value.size();
    *Out++ = '\r';
    *Out++ = '\n';
  }
  *Out++ = '\r';
  *Out++ = '\n';
  *Out = '\0';
}

EFI_STATUS EFIAPI Build(IN EFI_HTTP_UTILITIES_PROTOCOL *This, IN UINTN SeedMessageSize,
                        IN VOID *SeedMessage OPTIONAL, IN UINTN DeleteCount, IN CHAR8 *DeleteList[] OPTIONAL,
                        IN UINTN AppendCount, IN EFI_HTTP_HEADER *AppendList[] OPTIONAL,
                        OUT UINTN *NewMessageSize, OUT VOID **NewMessage) {
  if (This == nullptr || NewMessageSize == nullptr || NewMessage == nullptr ||
      (DeleteCount != 0 && DeleteList == nullptr) || (AppendCount != 0 && AppendList == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Views of the seed and of the caller's strings, which outlive the call.
  std::vector<HttpField> Fields;
  Fields.reserve(kUsualFieldCount);
  if (SeedMessage != nullptr && SeedMessageSize != 0 &&
      !ParseFieldBlock(std::string_view(static_cast<const char *>(SeedMessage), SeedMessageSize), Fields)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < DeleteCount; ++Index) {
    if (DeleteList[Index] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const std::string_view Name = DeleteList[Index];
    std::erase_if(Fields, [Name](const HttpField &F) { return FieldNamesEqual(F.Name, Name); });
  }
  const size_t SeedCount = Fields.size();
  for (UINTN Index = 0; Index < AppendCount; ++Index) {
    const EFI_HTTP_HEADER *Header = AppendList[Index];
    if (Header == nullptr || Header->FieldName == nullptr || Header->FieldValue == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const HttpField Field{Header->FieldName, Header->FieldValue};
    if (!IsHttpToken(Field.Name) || !IsWritableFieldValue(Field.Value)) {
      return EFI_INVALID_PARAMETER;
    }
    AppendField(Fields, SeedCount, Field);
  }

  size_t Size = 2;  // the empty line
  for (const HttpField &Field : Fields) {
    if (!Field.Name.empty()) {
      Size += Field.Name.size() + 2 + Field.Value.size() + 2;
    }
  }
  void *Message = nullptr;
  if (EFI_ERROR(RecordOf(This)->BootServices->AllocatePool(EfiBootServicesData, Size + 1, &Message))) {
    return EFI_OUT_OF_RESOURCES;
  }
  WriteSection(Fields, static_cast<CHAR8 *>(Message));
  *NewMessage = Message;
  *NewMessageSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Parse(IN EFI_HTTP_UTILITIES_PROTOCOL *This, IN CHAR8 *HttpMessage, IN UINTN HttpMessageSize,
                        OUT EFI_HTTP_HEADER **HeaderFields, OUT UINTN *FieldCount) {
  if (This == nullptr || HttpMessage == nullptr || HeaderFields == nullptr || FieldCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<HttpField> Fields;
  Fields.reserve(kUsualFieldCount);
  if (!ParseFieldBlock(std::string_view(HttpMessage, HttpMessageSize), Fields)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fields.empty()) {
    *HeaderFields = nullptr;
    *FieldCount = 0;
    return EFI_SUCCESS;
  }
  EFI_BOOT_SERVICES *Bs = RecordOf(This)->BootServices;
  void *Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Fields.size() * sizeof(EFI_HTTP_HEADER), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The caller's once complete: the array and both strings of each entry.
  auto *Array = static_cast<EFI_HTTP_HEADER *>(Buffer);
  size_t Filled = 0;
  for (; Filled < Fields.size(); ++Filled) {
    CHAR8 *Name = PoolString(Bs, Fields[Filled].Name);
    CHAR8 *Value = Name == nullptr ? nullptr : PoolString(Bs, Fields[Filled].Value);
    if (Value == nullptr) {
      if (Name != nullptr) {
        Bs->FreePool(Name);
      }
      break;
    }
    Array[Filled] = {Name, Value};
  }
  if (Filled < Fields.size()) {
    FreeHeaders(Bs, Array, Filled);
    return EFI_OUT_OF_RESOURCES;
  }
  *HeaderFields = Array;
  *FieldCount = Fields.size();
  return EFI_SUCCESS;
}

// The record of our protocol in Host's database, or null.
HttpUtilitiesRecord *FindInstalled(Firmware &Host) {
  for (EFI_HANDLE Handle : Host.protocols().HandlesWith(gEfiHttpUtilitiesProtocolGuid)) {
    auto *Interface =
        static_cast<EFI_HTTP_UTILITIES_PROTOCOL *>(Host.protocols().Find(Handle, gEfiHttpUtilitiesProtocolGuid));
    if (Interface != nullptr && Interface->Build == Build) {
      return RecordOf(Interface);
    }
  }
  return nullptr;
}

EFI_STATUS Remove(Firmware &Host, HttpUtilitiesRecord &Record) {
  if (!Record.Installed) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = Host.protocols().Uninstall(Record.Handle, gEfiHttpUtilitiesProtocolGuid, &Record.Protocol);
  if (!EFI_ERROR(Status)) {
    Record.Installed = false;
  }
  return Status;
}

}  // namespace

EFI_STATUS InstallHttpUtilities(Firmware &Host) {
  if (FindInstalled(Host) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  // Owned by the shutdown action, which outlives every use of the
  // interface: callers find it only while it is installed.
  auto Record = std::make_shared<HttpUtilitiesRecord>();
  Record->Protocol = {Build, Parse};
  Record->BootServices = Host.BootServices();
  Record->Handle = nullptr;
  EFI_STATUS Status = Host.protocols().Install(&Record->Handle, gEfiHttpUtilitiesProtocolGuid, &Record->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Record->Installed = true;
  Host.AtShutdown([&Host, Record] { Remove(Host, *Record); });
  return EFI_SUCCESS;
}

EFI_STATUS UninstallHttpUtilities(Firmware &Host) {
  HttpUtilitiesRecord *Record = FindInstalled(Host);
  return Record == nullptr ? EFI_NOT_FOUND : Remove(Host, *Record);
}

}  // namespace tessaro::host
