// EFI_HTTP_UTILITIES_PROTOCOL of the host firmware.

#include "host/http_utilities.h"

#include <cstring>
#include <memory>
#include <string>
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

// Pool allocations of one call: freed unless the call succeeds and keeps them.
class PoolBatch {
public:
  explicit PoolBatch(EFI_BOOT_SERVICES *Services) : Bs(Services) {}
  PoolBatch(const PoolBatch &) = delete;
  PoolBatch &operator=(const PoolBatch &) = delete;
  ~PoolBatch() {
    for (void *Buffer : Held) {
      Bs->FreePool(Buffer);
    }
  }
  void *Allocate(size_t Size) {
    void *Buffer = nullptr;
    if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
      return nullptr;
    }
    Held.push_back(Buffer);
    return Buffer;
  }
  // A NUL-terminated pool copy of Text.
  CHAR8 *Copy(std::string_view Text) {
    auto *Buffer = static_cast<CHAR8 *>(Allocate(Text.size() + 1));
    if (Buffer != nullptr) {
      std::memcpy(Buffer, Text.data(), Text.size());
      Buffer[Text.size()] = '\0';
    }
    return Buffer;
  }
  void Keep() { Held.clear(); }

private:
  EFI_BOOT_SERVICES *Bs;
  std::vector<void *> Held;
};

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
      Fields[Index].Name.clear();  // dropped when the section is written
    }
  }
  if (Replaced == SeedCount) {
    Fields.push_back(std::move(Field));
  }
}

EFI_STATUS EFIAPI Build(IN EFI_HTTP_UTILITIES_PROTOCOL *This, IN UINTN SeedMessageSize,
                        IN VOID *SeedMessage OPTIONAL, IN UINTN DeleteCount, IN CHAR8 *DeleteList[] OPTIONAL,
                        IN UINTN AppendCount, IN EFI_HTTP_HEADER *AppendList[] OPTIONAL,
                        OUT UINTN *NewMessageSize, OUT VOID **NewMessage) {
  if (This == nullptr || NewMessageSize == nullptr || NewMessage == nullptr ||
      (DeleteCount != 0 && DeleteList == nullptr) || (AppendCount != 0 && AppendList == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<HttpField> Fields;
  if (SeedMessage != nullptr && SeedMessageSize != 0 &&
      !ParseFieldBlock(std::string_view(static_cast<const char *>(SeedMessage), SeedMessageSize), Fields)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < DeleteCount; ++Index) {
    if (DeleteList[Index] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::erase_if(Fields, [Name = DeleteList[Index]](const HttpField &F) { return FieldNamesEqual(F.Name, Name); });
  }
  const size_t SeedCount = Fields.size();
  for (UINTN Index = 0; Index < AppendCount; ++Index) {
    const EFI_HTTP_HEADER *Header = AppendList[Index];
    if (Header == nullptr || Header->FieldName == nullptr || Header->FieldValue == nullptr ||
        !IsHttpToken(Header->FieldName) || !IsWritableFieldValue(Header->FieldValue)) {
      return EFI_INVALID_PARAMETER;
    }
    AppendField(Fields, SeedCount, {Header->FieldName, Header->FieldValue});
  }

  std::string Section;
  for (const HttpField &Field : Fields) {
    if (!Field.Name.empty()) {
      Section += Field.Name + ": " + Field.Value + "\r\n";
    }
  }
  Section += "\r\n";

  PoolBatch Batch(RecordOf(This)->BootServices);
  CHAR8 *Message = Batch.Copy(Section);
  if (Message == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Batch.Keep();
  *NewMessage = Message;
  *NewMessageSize = Section.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Parse(IN EFI_HTTP_UTILITIES_PROTOCOL *This, IN CHAR8 *HttpMessage, IN UINTN HttpMessageSize,
                        OUT EFI_HTTP_HEADER **HeaderFields, OUT UINTN *FieldCount) {
  if (This == nullptr || HttpMessage == nullptr || HeaderFields == nullptr || FieldCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<HttpField> Fields;
  if (!ParseFieldBlock(std::string_view(HttpMessage, HttpMessageSize), Fields)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fields.empty()) {
    *HeaderFields = nullptr;
    *FieldCount = 0;
    return EFI_SUCCESS;
  }
  PoolBatch Batch(RecordOf(This)->BootServices);
  auto *Array = static_cast<EFI_HTTP_HEADER *>(Batch.Allocate(Fields.size() * sizeof(EFI_HTTP_HEADER)));
  if (Array == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Fields.size(); ++Index) {
    Array[Index].FieldName = Batch.Copy(Fields[Index].Name);
    Array[Index].FieldValue = Batch.Copy(Fields[Index].Value);
    if (Array[Index].FieldName == nullptr || Array[Index].FieldValue == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  Batch.Keep();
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
