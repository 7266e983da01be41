// Checking, mapping and relocating PE32+ images, and starting them as
// firmware's LoadImage and StartImage would.

#include "host/pe_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/firmware.h"

namespace tessaro::host {

namespace {

// Offsets and sizes of the PE/COFF structures the loader reads. The file is
// read through Read<T>, never by casting, so neither its alignment nor its
// bounds are taken on trust.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kDosLfanewOffset = 0x3C;
constexpr uint16_t kDosMagic = 0x5A4D;    // "MZ"
constexpr uint32_t kPeSignature = 0x4550; // "PE\0\0"
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kOptionalHeaderFixedSize = 112; // PE32+ up to the data directories
constexpr uint32_t kMaxDataDirectories = 16;
constexpr uint16_t kMaxSections = 96;
// Far above any driver; keeps a hostile SizeOfImage from asking for
// gigabytes before anything else is checked.
constexpr uint32_t kMaxImageSize = 256u << 20;

constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;

// Indexes into the optional header's data directories, each an RVA and a length of four bytes
// apiece.
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryBaseReloc = 5;
constexpr uint32_t kDirectoryDelayImport = 13;

constexpr uint32_t kSectionUninitializedData = 0x00000080;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

// Types in the top four bits of a relocation entry. Absolute entries change nothing and serve as
// padding.
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocDir64 = 10;

// Raised in Map once mmap has succeeded and lowered in the destructor, so it counts the mappings
// that still exist.
std::atomic<size_t> LiveMappings{0};

template <typename T>
T Read(const uint8_t *Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes + Offset, sizeof(T));
  return Value;
}

bool IsPowerOfTwo(uint32_t Value) {
  return Value != 0 && (Value & (Value - 1)) == 0;
}

// Offset + Length within Limit, without overflow.
bool Within(uint64_t Offset, uint64_t Length, uint64_t Limit) {
  // The subtraction runs only when Offset is at most Limit, so it cannot wrap. Adding Offset and
  // Length instead could wrap to a small sum and pass.
  return Offset <= Limit && Length <= Limit - Offset;
}

struct Section {
  char Name[9];
  uint32_t VirtualAddress;
  uint32_t MemorySize; // bytes the section occupies in the image
  uint32_t RawSize;    // bytes copied from the file (the rest is zero)
  uint32_t RawOffset;
  uint32_t Characteristics;
};

// What ParseHeaders has checked and the later steps build on. Map and Protect index memory with
// these values without checking again, so a new field used that way needs its check in
// ParseHeaders.
struct Headers {
  uint16_t Subsystem = 0;
  uint32_t EntryRva = 0;
  uint64_t PreferredBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t RelocRva = 0;
  uint32_t RelocSize = 0;
  std::vector<Section> Sections;
};

// Lets a failing step set the reason and return its status in one statement. The caller's string
// is optional and is written only on a refusal, so after a success it still holds its former text.
class Refusal {
public:
  explicit Refusal(std::string *Why) : Out(Why) {}
  EFI_STATUS operator()(EFI_STATUS Status, const std::string &Reason) const {
    if (Out != nullptr) {
      *Out = Reason;
    }
    return Status;
  }

private:
  std::string *Out;
};

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Checks the file before any memory is mapped. The order matters: each read relies on an earlier
// bounds check, and each size used in a sum or product has been limited or widened first.
// Malformed files give EFI_LOAD_ERROR, while well-formed ones of a kind this loader does not run
// give EFI_UNSUPPORTED.
EFI_STATUS ParseHeaders(std::span<const uint8_t> File, Headers &H, const Refusal &Refuse) {
  const uint8_t *B = File.data();
  const size_t Size = File.size();
  if (Size < kDosHeaderSize || Read<uint16_t>(B, 0) != kDosMagic) {
    return Refuse(EFI_LOAD_ERROR, "no DOS header (MZ)");
  }
  const uint32_t PeOffset = Read<uint32_t>(B, kDosLfanewOffset);
  // The four signature bytes and the 20-byte COFF header are checked together, so the reads up to
  // Coff + 18 below need no test of their own.
  if (!Within(PeOffset, 4 + kCoffHeaderSize, Size)) {
    return Refuse(EFI_LOAD_ERROR, "PE header offset " + Hex(PeOffset) + " outside the file");
  }
  if (Read<uint32_t>(B, PeOffset) != kPeSignature) {
    return Refuse(EFI_LOAD_ERROR, "no PE signature");
  }

  const size_t Coff = PeOffset + 4;
  const uint16_t Machine = Read<uint16_t>(B, Coff);
  const uint16_t SectionCount = Read<uint16_t>(B, Coff + 2);
  const uint16_t OptionalSize = Read<uint16_t>(B, Coff + 16);
  const uint16_t FileFlags = Read<uint16_t>(B, Coff + 18);
  if (Machine != kPeMachineX64) {
    return Refuse(EFI_UNSUPPORTED, "machine " + Hex(Machine) + " is not x86-64");
  }
  if ((FileFlags & kFileExecutableImage) == 0) {
    return Refuse(EFI_LOAD_ERROR, "not an executable image");
  }
  if ((FileFlags & kFileRelocsStripped) != 0) {
    return Refuse(EFI_UNSUPPORTED, "relocations stripped: the image cannot move");
  }
  if (SectionCount == 0 || SectionCount > kMaxSections) {
    return Refuse(EFI_LOAD_ERROR, std::to_string(SectionCount) + " sections");
  }

  const size_t Optional = Coff + kCoffHeaderSize;
  // Only the two bytes of the magic are required at this point. Checking the full PE32+ size first
  // would report a shorter header of another format as damaged instead of unsupported.
  if (OptionalSize < 2 || !Within(Optional, OptionalSize, Size)) {
    return Refuse(EFI_LOAD_ERROR, "optional header outside the file");
  }
  const uint16_t Magic = Read<uint16_t>(B, Optional);
  if (Magic != kPeMagicPe32Plus) {
    return Refuse(EFI_UNSUPPORTED, "optional header magic " + Hex(Magic) + " is not PE32+");
  }
  if (OptionalSize < kOptionalHeaderFixedSize) {
    return Refuse(EFI_LOAD_ERROR,
                  "PE32+ optional header of " + std::to_string(OptionalSize) + " bytes");
  }
  H.EntryRva = Read<uint32_t>(B, Optional + 16);
  H.PreferredBase = Read<uint64_t>(B, Optional + 24);
  H.SectionAlignment = Read<uint32_t>(B, Optional + 32);
  const uint32_t FileAlignment = Read<uint32_t>(B, Optional + 36);
  H.SizeOfImage = Read<uint32_t>(B, Optional + 56);
  H.SizeOfHeaders = Read<uint32_t>(B, Optional + 60);
  H.Subsystem = Read<uint16_t>(B, Optional + 68);
  const uint32_t DirectoryCount = Read<uint32_t>(B, Optional + 108);

  // A runtime driver would need SetVirtualAddressMap: this firmware runs
  // boot-service drivers and applications.
  if (H.Subsystem != kPeSubsystemEfiBootServiceDriver &&
      H.Subsystem != kPeSubsystemEfiApplication) {
    return Refuse(EFI_UNSUPPORTED, "subsystem " + std::to_string(H.Subsystem) +
                                       " is not an EFI application or boot service driver");
  }
  // The count is limited first, which keeps the product small. With 16 directories the optional
  // header must have at least 112 + 8 * 16 = 240 bytes.
  if (DirectoryCount > kMaxDataDirectories ||
      OptionalSize < kOptionalHeaderFixedSize + 8u * DirectoryCount) {
    return Refuse(EFI_LOAD_ERROR, std::to_string(DirectoryCount) + " data directories in " +
                                      std::to_string(OptionalSize) + " bytes");
  }
  if (!IsPowerOfTwo(H.SectionAlignment) || !IsPowerOfTwo(FileAlignment) ||
      FileAlignment > H.SectionAlignment) {
    return Refuse(EFI_LOAD_ERROR, "section alignment " + Hex(H.SectionAlignment) +
                                      ", file alignment " + Hex(FileAlignment));
  }
  // Relies on the alignment check above: a SectionAlignment of 0 would make the remainder a
  // division by zero.
  if (H.SizeOfImage == 0 || H.SizeOfImage > kMaxImageSize ||
      H.SizeOfImage % H.SectionAlignment != 0) {
    return Refuse(EFI_LOAD_ERROR, "SizeOfImage " + Hex(H.SizeOfImage));
  }
  const size_t SectionTable = Optional + OptionalSize;
  const size_t SectionTableSize = size_t{SectionCount} * kSectionHeaderSize;
  if (!Within(SectionTable, SectionTableSize, Size)) {
    return Refuse(EFI_LOAD_ERROR, "section table outside the file");
  }
  // The headers must cover the section table. Map copies SizeOfHeaders bytes from the file to the
  // start of the image, so the value must fit within both.
  if (H.SizeOfHeaders < SectionTable + SectionTableSize || H.SizeOfHeaders > Size ||
      H.SizeOfHeaders > H.SizeOfImage) {
    return Refuse(EFI_LOAD_ERROR, "SizeOfHeaders " + Hex(H.SizeOfHeaders));
  }

  // A directory beyond DirectoryCount reads as empty, so an image that leaves out its last entries
  // is treated like one that sets them to zero.
  auto Directory = [&](uint32_t Index, uint32_t &Rva, uint32_t &Length) {
    Rva = Length = 0;
    if (Index < DirectoryCount) {
      Rva = Read<uint32_t>(B, Optional + kOptionalHeaderFixedSize + 8 * Index);
      Length = Read<uint32_t>(B, Optional + kOptionalHeaderFixedSize + 8 * Index + 4);
    }
  };
  uint32_t Rva = 0;
  uint32_t Length = 0;
  for (uint32_t Index : {kDirectoryImport, kDirectoryDelayImport}) {
    Directory(Index, Rva, Length);
    if (Length != 0) {
      return Refuse(EFI_UNSUPPORTED,
                    "the image imports: a UEFI image gets everything through the system table");
    }
  }
  Directory(kDirectoryBaseReloc, H.RelocRva, H.RelocSize);
  if (H.RelocSize != 0 && !Within(H.RelocRva, H.RelocSize, H.SizeOfImage)) {
    return Refuse(EFI_LOAD_ERROR, "relocation directory outside the image");
  }

  // Sections in ascending, non-overlapping order after the headers, each
  // inside the image and its raw data inside the file.
  uint64_t NextFree = H.SizeOfHeaders;
  for (uint16_t I = 0; I < SectionCount; ++I) {
    const size_t At = SectionTable + size_t{I} * kSectionHeaderSize;
    Section S{};
    std::memcpy(S.Name, B + At, 8);
    S.Name[8] = '\0';
    const uint32_t VirtualSize = Read<uint32_t>(B, At + 8);
    S.VirtualAddress = Read<uint32_t>(B, At + 12);
    const uint32_t SizeOfRawData = Read<uint32_t>(B, At + 16);
    S.RawOffset = Read<uint32_t>(B, At + 20);
    S.Characteristics = Read<uint32_t>(B, At + 36);
    const std::string Name = "section " + std::to_string(I) + " (" + S.Name + ")";
    const bool Uninitialized = (S.Characteristics & kSectionUninitializedData) != 0;
    // A zero VirtualSize falls back to the raw size. Raw data beyond the memory size is not
    // copied: VirtualSize 0x1200 with SizeOfRawData 0x1400 gives 0x1200 for both MemorySize and
    // RawSize.
    S.MemorySize = VirtualSize != 0 ? VirtualSize : SizeOfRawData;
    S.RawSize = Uninitialized ? 0 : std::min(SizeOfRawData, S.MemorySize);
    if (S.VirtualAddress % H.SectionAlignment != 0 || S.VirtualAddress < NextFree ||
        !Within(S.VirtualAddress, S.MemorySize, H.SizeOfImage)) {
      return Refuse(EFI_LOAD_ERROR, Name + " at " + Hex(S.VirtualAddress) + " size " +
                                        Hex(S.MemorySize) + " outside the image or overlapping");
    }
    // Tests the full SizeOfRawData, not the shortened RawSize, so a section whose declared data
    // runs past the end of the file is refused even if the copied part would fit.
    if (S.RawSize != 0 && !Within(S.RawOffset, SizeOfRawData, Size)) {
      return Refuse(EFI_LOAD_ERROR, Name + " data at " + Hex(S.RawOffset) + " size " +
                                        Hex(SizeOfRawData) + " outside the file");
    }
    // Widened to 64 bits before adding. The end is not rounded up, since the alignment test on the
    // next section already moves it to a boundary: after an end of 0x2340 with alignment 0x1000,
    // the next section starts at 0x3000 or later.
    NextFree = uint64_t{S.VirtualAddress} + S.MemorySize;
    H.Sections.push_back(S);
  }

  bool EntryInCode = false;
  for (const Section &S : H.Sections) {
    // The comparison comes before the subtraction, which would otherwise wrap for an entry below
    // the section. An entry RVA of 0 is refused too, because sections start after the headers.
    EntryInCode |= (S.Characteristics & kSectionExecute) != 0 && H.EntryRva >= S.VirtualAddress &&
                   H.EntryRva - S.VirtualAddress < S.MemorySize;
  }
  if (!EntryInCode) {
    return Refuse(EFI_LOAD_ERROR, "entry point " + Hex(H.EntryRva) + " not in a code section");
  }
  return EFI_SUCCESS;
}

// Adds Delta to every DIR64 location the relocation blocks name.
EFI_STATUS Relocate(uint8_t *Image, const Headers &H, uint64_t Delta, size_t &Applied,
                    const Refusal &Refuse) {
  // Works on the mapped image, so the sections must have been copied already and the pages must
  // still be writable. An empty directory leaves Applied at 0 and counts as success.
  Applied = 0;
  uint64_t At = H.RelocRva;
  const uint64_t End = uint64_t{H.RelocRva} + H.RelocSize;
  while (At < End) {
    if (End - At < 8) {
      return Refuse(EFI_LOAD_ERROR, "truncated relocation block at " + Hex(At));
    }
    const uint32_t PageRva = Read<uint32_t>(Image, At);
    const uint32_t BlockSize = Read<uint32_t>(Image, At + 4);
    // A block holds an 8-byte header and 2-byte entries. The lower limit also guarantees progress:
    // with a BlockSize of 0, At would never advance.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - At) {
      return Refuse(EFI_LOAD_ERROR,
                    "relocation block at " + Hex(At) + " of size " + Hex(BlockSize));
    }
    for (uint64_t Entry = At + 8; Entry < At + BlockSize; Entry += 2) {
      const uint16_t Value = Read<uint16_t>(Image, Entry);
      const uint16_t Type = Value >> 12;
      // The low 12 bits are an offset from the block's page. For PageRva 0x2000 the entry 0xA018
      // has type 10 and offset 0x18, so the eight bytes at 0x2018 are adjusted.
      const uint64_t Target = uint64_t{PageRva} + (Value & 0xFFF);
      if (Type == kRelocAbsolute) {
        continue;
      }
      if (Type != kRelocDir64) {
        return Refuse(EFI_UNSUPPORTED,
                      "relocation type " + std::to_string(Type) + " at " + Hex(Target));
      }
      // PageRva comes from the file and has not been checked before. All eight bytes must lie
      // inside the image, not just the first.
      if (!Within(Target, 8, H.SizeOfImage)) {
        return Refuse(EFI_LOAD_ERROR, "relocation at " + Hex(Target) + " outside the image");
      }
      uint64_t Address = Read<uint64_t>(Image, Target) + Delta;
      // Copied with memcpy because a target need not be aligned to eight bytes.
      std::memcpy(Image + Target, &Address, sizeof(Address));
      ++Applied;
    }
    At += BlockSize;
  }
  return EFI_SUCCESS;
}

// Write and execute each bring read access with them, even if the section does not ask for it. A
// section with none of the three flags stays inaccessible.
int ProtectionOf(uint32_t Characteristics) {
  int Protection = PROT_NONE;
  if ((Characteristics & kSectionRead) != 0) {
    Protection |= PROT_READ;
  }
  if ((Characteristics & kSectionWrite) != 0) {
    Protection |= PROT_READ | PROT_WRITE;
  }
  if ((Characteristics & kSectionExecute) != 0) {
    Protection |= PROT_READ | PROT_EXEC;
  }
  return Protection;
}

// Each page gets what every section in it asks for (sections may share a
// page when the image aligns them below the host page size); the headers
// are read-only, gaps inaccessible.
EFI_STATUS Protect(uint8_t *Image, size_t MappingSize, const Headers &H, size_t Page,
                   const Refusal &Refuse) {
  // Starts with no access for each page, so whatever neither the headers nor a section claims
  // becomes a gap. MappingSize must be a multiple of Page.
  std::vector<int> Pages(MappingSize / Page, PROT_NONE);
  for (size_t P = 0; P * Page < H.SizeOfHeaders; ++P) {
    Pages[P] |= PROT_READ;
  }
  for (const Section &S : H.Sections) {
    // Without this an empty section that starts inside a page would still count: at 0x1200 with
    // 4096-byte pages, the loop below would add its flags to page 1.
    if (S.MemorySize == 0) {
      continue;
    }
    for (size_t P = S.VirtualAddress / Page; P * Page < uint64_t{S.VirtualAddress} + S.MemorySize;
         ++P) {
      Pages[P] |= ProtectionOf(S.Characteristics);
    }
  }
  // Joins neighbouring pages of equal protection into one mprotect call. Runs of PROT_NONE need
  // the call as well, because Map creates the whole mapping readable and writable.
  for (size_t First = 0; First < Pages.size();) {
    size_t Last = First;
    while (Last + 1 < Pages.size() && Pages[Last + 1] == Pages[First]) {
      ++Last;
    }
    if (mprotect(Image + First * Page, (Last - First + 1) * Page, Pages[First]) != 0) {
      return Refuse(EFI_OUT_OF_RESOURCES, std::string("mprotect: ") + std::strerror(errno));
    }
    First = Last + 1;
  }
  return EFI_SUCCESS;
}

} // namespace

size_t MappedImage::LiveCount() {
  return LiveMappings.load();
}

MappedImage::~MappedImage() {
  if (Mapping != nullptr) {
    munmap(Mapping, MappingSize);
    --LiveMappings;
  }
}

EFI_STATUS MappedImage::Map(std::span<const uint8_t> File, std::unique_ptr<MappedImage> *Image,
                            std::string *Why) {
  Refusal Refuse(Why);
  if (Image == nullptr) {
    return Refuse(EFI_INVALID_PARAMETER, "no place for the image");
  }
  // Any earlier image is released before the file is looked at, and the new one is handed over
  // only at the end, so a failure leaves *Image null.
  Image->reset();
  Headers H;
  EFI_STATUS Status = ParseHeaders(File, H, Refuse);
  if (EfiError(Status)) {
    return Status;
  }

  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::unique_ptr<MappedImage> Mapped(new MappedImage());
  // Rounded up to whole pages, as mprotect works on pages: with 4096-byte pages a SizeOfImage of
  // 0x5200 maps 0x6000 bytes. ImageSize keeps the unrounded value.
  Mapped->MappingSize = (size_t{H.SizeOfImage} + Page - 1) / Page * Page;
  void *Memory = mmap(nullptr, Mapped->MappingSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    return Refuse(EFI_OUT_OF_RESOURCES, std::string("mmap: ") + std::strerror(errno));
  }
  // From here on the destructor owns the memory: an early return below drops Mapped, which unmaps
  // it and lowers the count again.
  Mapped->Mapping = Memory;
  ++LiveMappings;
  Mapped->ImageSize = H.SizeOfImage;
  Mapped->ImageSubsystem = H.Subsystem;

  // Fresh anonymous memory is zero: what a section has beyond its raw data
  // (and every gap) reads as zero, as the format wants.
  auto *Base = static_cast<uint8_t *>(Memory);
  std::memcpy(Base, File.data(), H.SizeOfHeaders);
  for (const Section &S : H.Sections) {
    if (S.RawSize != 0) {
      std::memcpy(Base + S.VirtualAddress, File.data() + S.RawOffset, S.RawSize);
    }
  }
  // Unsigned wrap-around is intended when the image lands below its preferred base. Loaded at
  // 0x10000 instead of 0x180000000, Delta is 0xFFFFFFFE80010000, and the address 0x180001000
  // becomes 0x11000.
  const uint64_t Delta = reinterpret_cast<uint64_t>(Base) - H.PreferredBase;
  Status = Relocate(Base, H, Delta, Mapped->Relocated, Refuse);
  if (EfiError(Status)) {
    return Status;
  }
  // Must come after the copies and Relocate, which write to pages that may lose write access here,
  // code among them.
  Status = Protect(Base, Mapped->MappingSize, H, Page, Refuse);
  if (EfiError(Status)) {
    return Status;
  }
  Mapped->EntryPoint = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Base + H.EntryRva);
  *Image = std::move(Mapped);
  return EFI_SUCCESS;
}

// Bytes must not be null; its former contents are replaced. An empty file is no error at this
// point and is refused later for lacking a DOS header.
EFI_STATUS ReadImageFile(const std::string &Path, std::vector<uint8_t> *Bytes, std::string *Why) {
  Refusal Refuse(Why);
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return Refuse(EFI_NOT_FOUND, Path + ": " + std::strerror(errno));
  }
  Bytes->assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  if (In.bad()) {
    return Refuse(EFI_LOAD_ERROR, Path + ": read error");
  }
  return EFI_SUCCESS;
}

// ---- Firmware: images from files ---------------------------------------------

EFI_STATUS Firmware::LoadImageFile(const std::string &Path, EFI_HANDLE *ImageHandle,
                                   std::string *Why) {
  if (ImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  std::vector<uint8_t> Bytes;
  EFI_STATUS Status = ReadImageFile(Path, &Bytes, Why);
  if (EfiError(Status)) {
    return Status;
  }
  return LoadImageBytes(Bytes, ImageHandle, Why);
}

// Loads the image and runs its entry point at once. Status and handle answer different questions:
// a refused image gives an error and a null handle, while an accepted one gives the status from
// StartImage.
EFI_STATUS Firmware::LoadImageBytes(std::span<const uint8_t> File, EFI_HANDLE *ImageHandle,
                                    std::string *Why) {
  if (ImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = LoadImageFromBuffer(File, &Handle, Why);
  if (EfiError(Status)) {
    return Status;
  }
  // From here on the image was accepted: a failure is its entry's status.
  Status = StartImage(Handle, nullptr, nullptr);
  // The image may be gone once StartImage returns, so the handle is passed on only while a record
  // for it exists. A caller must therefore expect a null handle even with a success status, and
  // may get a valid one together with an error.
  if (ImageRecords.count(Handle) != 0) {
    *ImageHandle = Handle;
  }
  return Status;
}

} // namespace tessaro::host
