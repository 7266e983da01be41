// Loading, starting, exiting and checking images as UEFI's image services
// do; the first half of Firmware's image code is in firmware.cpp.

#include "host/image_services.h"

#include <algorithm>
#include <cstring>

#include "efi/efi_device_path_media.h"
#include "host/guid.h"
#include "host/image_record.h"
#include "host/pe_loader.h"
#include "host/secure_boot.h"
#include "host/text.h"

namespace tessaro::host {

namespace {

// Longer than any path a boot option holds; a device path without its end
// node is not walked past this.
constexpr size_t kLongestDevicePath = 64 * 1024;

// The two length bytes are stored low byte first and may sit at an odd address, so they are joined
// one by one: 0x2C, 0x01 gives 300. The length counts the node's own header.
uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<uint16_t>(Node->Length[0] | (Node->Length[1] << 8));
}

// Both fields must match. An end node of another subtype, such as the one between two instances of
// a path, does not stop the walks below.
bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The bytes of a device path, its end node included; empty when malformed.
std::vector<uint8_t> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Path must not be null; both callers test it first. The total size is not given anywhere, so it
  // is found by adding up node lengths until the end node.
  const auto *Start = reinterpret_cast<const uint8_t *>(Path);
  size_t Size = 0;
  for (;;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Start + Size);
    uint16_t Length = NodeLength(Node);
    // A node shorter than its own header is malformed, and a length of 0 would keep the loop on
    // the same node for good. The limit is tested before Size grows, so the copy never exceeds it.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > kLongestDevicePath) {
      return {};
    }
    Size += Length;
    if (IsEnd(Node)) {
      return std::vector<uint8_t>(Start, Start + Size);
    }
  }
}

// The path of the first media file-path node, as UTF-8; "" when none.
std::string FilePathOf(const std::vector<uint8_t> &Path) {
  // Expects the result of CopyDevicePath: every node length there is at least a header and the
  // nodes fill the vector exactly, so the walk needs no length checks of its own. An empty vector
  // falls through to "".
  size_t At = 0;
  while (At + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Path.size()) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data() + At);
    const uint16_t Length = NodeLength(Node);
    if (IsEnd(Node)) {
      break;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      std::u16string Name;
      // The name ends at its NUL or, without one, at the end of the node. Testing C + 2 keeps both
      // bytes of a unit inside the node, so an odd last byte is ignored.
      for (size_t C = At + sizeof(FILEPATH_DEVICE_PATH); C + 2 <= At + Length; C += 2) {
        char16_t Unit = static_cast<char16_t>(Path[C] | (Path[C + 1] << 8));
        if (Unit == 0) {
          break;
        }
        Name += Unit;
      }
      return Ucs2ToUtf8(Name);
    }
    At += Length;
  }
  return "";
}

// Calls the entry; Exit comes back here by longjmp. Nothing between the
// setjmp and the entry's frames has a destructor to skip, and nothing here
// changes after the setjmp, so it all holds after the jump.
__attribute__((noinline)) void RunEntry(ImageRecord *Record, EFI_HANDLE ImageHandle,
                                        EFI_SYSTEM_TABLE *System) {
  // The first pass gets 0 and calls the entry. ExitImage's longjmp arrives here with 1 and skips
  // the block, so the status and exit data it stored are not overwritten. The jump target is valid
  // only while this frame is live, which holds because ExitImage is called from below the entry.
  if (setjmp(Record->ExitJump) == 0) {
    Record->ExitStatus = Record->Entry(ImageHandle, System);
    // An entry that simply returns hands back a status and no data.
    Record->ExitDataSize = 0;
    Record->ExitData = nullptr;
  }
}

} // namespace

std::vector<uint8_t> FilePathDevicePath(const std::string &Path) {
  std::u16string Name = Utf8ToUcs2(Path);
  const size_t NodeSize = sizeof(FILEPATH_DEVICE_PATH) + (Name.size() + 1) * sizeof(char16_t);
  // The zero fill supplies the name's terminator and the high byte of the end node's length,
  // neither of which is written below.
  std::vector<uint8_t> Bytes(NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL), 0);
  Bytes[0] = MEDIA_DEVICE_PATH;
  Bytes[1] = MEDIA_FILEPATH_DP;
  // The inverse of NodeLength: a node of 300 bytes (0x012C) is stored as 0x2C, 0x01.
  Bytes[2] = static_cast<uint8_t>(NodeSize & 0xFF);
  Bytes[3] = static_cast<uint8_t>(NodeSize >> 8);
  for (size_t I = 0; I < Name.size(); ++I) {
    Bytes[4 + 2 * I] = static_cast<uint8_t>(Name[I] & 0xFF);
    Bytes[5 + 2 * I] = static_cast<uint8_t>(Name[I] >> 8);
  }
  Bytes[NodeSize] = END_DEVICE_PATH_TYPE;
  Bytes[NodeSize + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Bytes[NodeSize + 2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return Bytes;
}

EFI_STATUS BootServicesLoadImage(Firmware &F, EFI_HANDLE ParentImageHandle,
                                 const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                 const void *SourceBuffer, UINTN SourceSize,
                                 EFI_HANDLE *ImageHandle) {
  // A parent is required here, whereas the Firmware methods take a null one to mean CoreImage.
  if (ImageHandle == nullptr || ParentImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  // A refusal's reason stays with the firmware (LastImageRefusal): a UEFI
  // caller gets the status alone.
  EFI_STATUS Status = EFI_SUCCESS;
  // A source buffer wins over the device path, which is then only recorded with the image and not
  // read from.
  if (SourceBuffer != nullptr) {
    Status = F.LoadImageFromBuffer(
        std::span(static_cast<const uint8_t *>(SourceBuffer), SourceSize), ImageHandle, nullptr,
        ParentImageHandle, DevicePath);
  } else if (DevicePath == nullptr) {
    Status = EFI_NOT_FOUND;
  } else {
    // A malformed path, one without a file-path node and one with an empty name all come out as ""
    // and give EFI_NOT_FOUND.
    std::string Path = FilePathOf(CopyDevicePath(DevicePath));
    Status = Path.empty() ? EFI_NOT_FOUND
                          : F.LoadImageFromFile(Path, ImageHandle, nullptr, ParentImageHandle);
  }
  return Status;
}

// ---- Firmware: the image services ---------------------------------------------

// A linked image has no mapping to show: its base is its entry. A mapped
// one stays mapped while its handle lives.
EFI_STATUS Firmware::CreateImageHandle(EFI_IMAGE_ENTRY_POINT Entry,
                                       std::unique_ptr<MappedImage> Mapping, EFI_HANDLE Parent,
                                       const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                       EFI_HANDLE *ImageHandle) {
  *ImageHandle = nullptr;
  auto Record = std::make_unique<ImageRecord>();
  Record->Entry = Entry;
  if (Mapping) {
    Record->Subsystem = Mapping->Subsystem();
    Record->Begin = reinterpret_cast<uintptr_t>(Mapping->Base());
    Record->End = Record->Begin + Mapping->Size();
  }
  // Copied because the caller's bytes may not outlive the call: LoadImageFromFile passes a local
  // vector. A malformed path leaves the copy empty, and the protocol then shows a null FilePath.
  if (FilePath != nullptr) {
    Record->FilePath = CopyDevicePath(FilePath);
  }
  const bool Application = Record->Application();
  auto Image = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  Image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->ParentHandle = Parent != nullptr ? Parent : CoreImage;
  Image->SystemTable = &System;
  // Points into the record's own vector. The record is a heap object, so moving its unique_ptr
  // into ImageRecords below leaves this address valid.
  Image->FilePath = Record->FilePath.empty()
                        ? nullptr
                        : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Record->FilePath.data());
  Image->ImageBase = Mapping ? Mapping->Base() : reinterpret_cast<void *>(Entry);
  Image->ImageSize = Mapping ? Mapping->Size() : 0;
  Image->ImageCodeType = Application ? EfiLoaderCode : EfiBootServicesCode;
  Image->ImageDataType = Application ? EfiLoaderData : EfiBootServicesData;
  EFI_HANDLE Handle = nullptr;
  // Installed before anything is stored in the maps, so on failure the local owners release the
  // record, the protocol and the mapping and no table needs undoing.
  EFI_STATUS Status = Protocols->Install(&Handle, gEfiLoadedImageProtocolGuid, Image.get());
  if (EfiError(Status)) {
    return Status;
  }
  Images.push_back(Handle);
  ImageProtocols.emplace(Handle, std::move(Image));
  ImageRecords.emplace(Handle, std::move(Record));
  if (Mapping) {
    ImageMappings.emplace(Handle, std::move(Mapping));
  }
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LoadImageFromBuffer(std::span<const uint8_t> File, EFI_HANDLE *ImageHandle,
                                         std::string *Why, EFI_HANDLE Parent,
                                         const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (ImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  // A parent must be null, CoreImage or an image that still has a record.
  if (Parent != nullptr && Parent != CoreImage && ImageRecords.count(Parent) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Reason;
  // Verification, mapping and handle creation each run only if the step before succeeded, so a
  // file the verifier refuses is never mapped.
  EFI_STATUS Status = Verifier->Verify(File, &Reason);
  ImageAcceptance.clear();
  std::unique_ptr<MappedImage> Mapped;
  if (!EfiError(Status)) {
    // On success Verify's text tells why the image was accepted. It is moved out of Reason so that
    // it cannot show up as the refusal if a later step fails.
    ImageAcceptance = Reason;
    Reason.clear();
    Status = MappedImage::Map(File, &Mapped, &Reason);
  }
  if (!EfiError(Status)) {
    // Read before the call because argument evaluation order is unspecified: Mapped could already
    // be moved from, and null, when Entry() was called.
    EFI_IMAGE_ENTRY_POINT Entry = Mapped->Entry();
    Status = CreateImageHandle(Entry, std::move(Mapped), Parent, FilePath, ImageHandle);
  }
  ImageRefusal = EfiError(Status) ? Reason : "";
  // The acceptance text is kept only when the whole load succeeded, not when just the verification
  // did.
  if (EfiError(Status)) {
    ImageAcceptance.clear();
  }
  if (Why != nullptr) {
    *Why = ImageRefusal;
  }
  return Status;
}

EFI_STATUS Firmware::LoadImageFromFile(const std::string &Path, EFI_HANDLE *ImageHandle,
                                       std::string *Why, EFI_HANDLE Parent) {
  if (ImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  std::vector<uint8_t> Bytes;
  std::string Reason;
  EFI_STATUS Status = ReadImageFile(Path, &Bytes, &Reason);
  if (EfiError(Status)) {
    ImageRefusal = Reason;
    if (Why != nullptr) {
      *Why = Reason;
    }
    return Status;
  }
  // Needs to live only until the call returns, since CreateImageHandle keeps a copy.
  std::vector<uint8_t> DevicePath = FilePathDevicePath(Path);
  return LoadImageFromBuffer(Bytes, ImageHandle, Why, Parent,
                             reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data()));
}

EFI_STATUS Firmware::SetLoadOptions(EFI_HANDLE ImageHandle, std::u16string_view Options) {
  auto Found = ImageRecords.find(ImageHandle);
  auto Protocol = ImageProtocols.find(ImageHandle);
  if (Found == ImageRecords.end() || Protocol == ImageProtocols.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Found->second->LoadOptions.assign(Options);
  // The terminator counts towards LoadOptionsSize: "ab" is 3 units, so 6 bytes. It is added before
  // data() is taken because push_back may move the string.
  Found->second->LoadOptions.push_back(u'\0');
  Protocol->second->LoadOptions = Found->second->LoadOptions.data();
  Protocol->second->LoadOptionsSize =
      static_cast<UINT32>(Found->second->LoadOptions.size() * sizeof(char16_t));
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  auto Found = ImageRecords.find(ImageHandle);
  // An image starts at most once; a driver that stayed loaded after success is refused a second
  // start.
  if (Found == ImageRecords.end() || Found->second->Started) {
    return EFI_INVALID_PARAMETER;
  }
  // The entry may load or start further images and so change ImageRecords; the pointer to the heap
  // record does not depend on the iterator staying valid.
  ImageRecord *const Record = Found->second.get();
  Record->Started = true;
  // Running is a stack: an image started from within this one goes on top and is popped before
  // control returns here.
  Running.push_back(ImageHandle);
  RunEntry(Record, ImageHandle, &System);
  Running.pop_back();

  // Status and exit data are copied out first, as Record is not used again after RemoveImage.
  const EFI_STATUS Status = Record->ExitStatus;
  // Exit data goes with an error only; with success it is dropped.
  CHAR16 *Data = EfiError(Status) ? Record->ExitData : nullptr;
  const UINTN DataSize = Data != nullptr ? Record->ExitDataSize : 0;
  // Only memory the pool knows is freed; the image may have passed a pointer from elsewhere.
  if (Record->ExitData != nullptr && Data == nullptr && PoolMemory.Owns(Record->ExitData)) {
    PoolMemory.Free(Record->ExitData);
  }
  // Done while the record and its address range still exist. Data is passed along so the block
  // handed to the caller is not counted as left behind.
  if (Record->Application()) {
    CheckLeftBehind(*Record, Data);
  }
  // An application goes whatever its status; a driver stays loaded if it succeeded.
  if (Record->Application() || EfiError(Status)) {
    RemoveImage(ImageHandle);
  }
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = DataSize;
    *ExitData = Data;
  } else if (Data != nullptr && PoolMemory.Owns(Data)) {
    // Without both outputs the caller cannot receive the data, so it is freed here.
    PoolMemory.Free(Data);
  }
  return Status;
}

EFI_STATUS Firmware::ExitImage(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                               CHAR16 *ExitData) {
  auto Found = ImageRecords.find(ImageHandle);
  if (Found == ImageRecords.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Exit on an image that was never started unloads it; there is no StartImage to jump back to.
  if (!Found->second->Started) {
    RemoveImage(ImageHandle);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit. If A started B, A is refused until B ends, as a
  // jump to A would skip B's StartImage and leave B on the stack. A driver that has already
  // returned is refused too.
  if (Running.empty() || Running.back() != ImageHandle) {
    return EFI_INVALID_PARAMETER;
  }
  ImageRecord *Record = Found->second.get();
  // Stored before the jump, because StartImage reads these fields once RunEntry returns.
  Record->ExitStatus = ExitStatus;
  Record->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Record->ExitData = ExitData;
  std::longjmp(Record->ExitJump, 1);
}

ImageRecord *Firmware::RunningApplicationAt(const void *Address) {
  // The code address decides, not the top of the stack: a call made by a driver on an
  // application's behalf is not charged to the application.
  for (EFI_HANDLE Handle : Running) {
    auto Found = ImageRecords.find(Handle);
    if (Found != ImageRecords.end() && Found->second->Application() &&
        Found->second->Contains(Address)) {
      return Found->second.get();
    }
  }
  return nullptr;
}

void Firmware::NoteEventCreated(EFI_EVENT Event, const void *Caller) {
  // Calls from the firmware itself or from drivers find no record and are not noted.
  if (ImageRecord *Record = RunningApplicationAt(Caller)) {
    Record->Events.push_back(Event);
  }
}

void Firmware::NoteProtocolInstalled(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface,
                                     const void *Caller) {
  if (ImageRecord *Record = RunningApplicationAt(Caller)) {
    // The interface pointer is kept so that CheckLeftBehind can tell this installation from a
    // later one of the same protocol.
    Record->Protocols.push_back({Handle, Protocol, Interface});
  }
}

// An application's memory, events and protocols go with it: pool it
// allocated (other than the exit data it hands back), events it created and
// protocols it installed that are still there are its faults.
void Firmware::CheckLeftBehind(ImageRecord &Record, const void *ExitData) {
  size_t Blocks = 0;
  size_t Bytes = 0;
  // Pool blocks need no list in the record, as each live one carries its caller's address. Two
  // blocks of 16 and 48 bytes give one fault naming 2 allocations of 64 bytes.
  for (const AllocationInfo &Block : PoolMemory.LiveAllocations()) {
    if (Record.Contains(Block.Caller) && Block.Address != ExitData) {
      ++Blocks;
      Bytes += Block.Size;
    }
  }
  if (Blocks != 0) {
    RecordFault("an application ended leaving " + std::to_string(Blocks) +
                " pool allocation(s) of " + std::to_string(Bytes) + " bytes it never freed");
  }
  // Closing an event does not take it off the record's list, so each one is checked for still
  // being an event.
  size_t Open = static_cast<size_t>(std::count_if(Record.Events.begin(), Record.Events.end(),
                                                  [&](EFI_EVENT E) { return Events->IsEvent(E); }));
  if (Open != 0) {
    RecordFault("an application ended leaving " + std::to_string(Open) +
                " event(s) it created never closed");
  }
  for (const ImageRecord::Installed &P : Record.Protocols) {
    // The handle may be gone, or hold another interface under the same GUID; neither counts. Each
    // protocol left gets a fault of its own.
    if (Protocols->IsHandle(P.Handle) && Protocols->Find(P.Handle, P.Protocol) == P.Interface) {
      RecordFault("an application ended leaving " + GuidName(P.Protocol) + " installed");
    }
  }
  Record.Events.clear();
  Record.Protocols.clear();
}

} // namespace tessaro::host
