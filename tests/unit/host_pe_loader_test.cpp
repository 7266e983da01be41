// The host's PE32+ loader on the driver image this build made: the image
// loads at an address of the loader's choosing, its entry runs and installs
// the driver bindings, it unloads through its loaded-image protocol and is
// unmapped; and each way of breaking the file's bytes is refused cleanly.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "host/driver_image.h"
#include "host/pe_loader.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// Where the parts of a PE32+ file are, found independently of the loader.
struct Layout {
  size_t Pe = 0;       // "PE\0\0"
  size_t Coff = 0;     // file header
  size_t Optional = 0; // optional header
  size_t Sections = 0; // section table
  uint16_t SectionCount = 0;
  // Stays 0 if no section holds the relocation directory, which the test of malformed images
  // checks before it relies on the offset.
  size_t RelocFile = 0; // first relocation block, as a file offset
};

// Copies the bytes out, because a field in the file need not be aligned for its type. The whole
// field has to lie within B; there is no check here.
template <typename T>
T Get(const std::vector<uint8_t> &B, size_t At) {
  T V;
  std::memcpy(&V, B.data() + At, sizeof(T));
  return V;
}

// Callers name T explicitly, so the number of bytes written is the width of the field and not that
// of the argument.
template <typename T>
void Put(std::vector<uint8_t> &B, size_t At, T V) {
  std::memcpy(B.data() + At, &V, sizeof(T));
}

Layout LayoutOf(const std::vector<uint8_t> &B) {
  Layout L;
  // The DOS header keeps the file offset of the PE signature at 0x3C; every other position follows
  // from it.
  L.Pe = Get<uint32_t>(B, 0x3C);
  L.Coff = L.Pe + 4;
  L.SectionCount = Get<uint16_t>(B, L.Coff + 2);
  // The file header has a fixed 20 bytes, while the optional header after it states its own size
  // at Coff + 16. The section table begins where that size ends.
  L.Optional = L.Coff + 20;
  L.Sections = L.Optional + Get<uint16_t>(B, L.Coff + 16);
  // In PE32+ the data directories start 112 bytes into the optional header, at 8 bytes each with
  // the address first. Entry 5 is the base relocations.
  uint32_t RelocRva = Get<uint32_t>(B, L.Optional + 112 + 8 * 5);
  for (uint16_t I = 0; I < L.SectionCount; ++I) {
    size_t S = L.Sections + 40u * I;
    uint32_t Va = Get<uint32_t>(B, S + 12);
    uint32_t Raw = Get<uint32_t>(B, S + 16);
    // The directory gives an address in the loaded image, but the tests change bytes in the file,
    // so the section that holds it is looked up to convert one into the other.
    if (RelocRva >= Va && RelocRva < Va + Raw) {
      // For example, an address of 0x5010 in a section loaded at 0x5000 and stored at file offset
      // 0x3000 gives 0x3010.
      L.RelocFile = Get<uint32_t>(B, S + 20) + (RelocRva - Va);
    }
  }
  return L;
}

// Offset of field Field (8 name, 12 address, 16 raw size, 20 raw offset,
// 36 characteristics) of the section named Name.
size_t SectionField(const std::vector<uint8_t> &B, const Layout &L, const char *Name,
                    size_t Field) {
  for (uint16_t I = 0; I < L.SectionCount; ++I) {
    size_t S = L.Sections + 40u * I;
    // A section name fills 8 bytes and has no terminator when it uses all of them, so the
    // comparison stops at 8.
    if (std::strncmp(reinterpret_cast<const char *>(B.data() + S), Name, 8) == 0) {
      return S + Field;
    }
  }
  // This marks the test as failed but does not stop it; the caller goes on with offset 0.
  ADD_FAILURE() << "no section " << Name;
  return 0;
}

// A file that cannot be opened yields an empty vector, which the size check in SetUp then reports.
std::vector<uint8_t> ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The protection column of /proc/self/maps for the page holding Address.
std::string PageProtection(const void *Address) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  auto A = reinterpret_cast<uintptr_t>(Address);
  while (std::getline(Maps, Line)) {
    unsigned long long Low = 0;
    unsigned long long High = 0;
    // Four permission letters and the terminator.
    char Perms[5] = {};
    // The upper bound of a mapping is exclusive: an address equal to High belongs to the next one,
    // if there is one.
    if (std::sscanf(Line.c_str(), "%llx-%llx %4s", &Low, &High, Perms) == 3 && A >= Low &&
        A < High) {
      return Perms;
    }
  }
  // No permission column reads like this, so the tests can compare against it to show that a
  // mapping has gone.
  return "unmapped";
}

// Reads the driver file once per test and works out its layout, so a test can compare the loaded
// image with the file or damage a copy of it. Without an image in this build the tests are
// skipped.
class HostPeLoaderTest : public FirmwareTest {
protected:
  void SetUp() override {
    Path = TessaroDriverImagePath();
    // The skip leaves SetUp at once, before any firmware is set up or any file read.
    if (Path.empty()) {
      GTEST_SKIP() << "this build made no driver image (needs clang and lld-link)";
    }
    FirmwareTest::SetUp();
    Bytes = ReadAll(Path);
    // LayoutOf reads header fields without checking bounds, so an empty or tiny file has to be
    // stopped first.
    ASSERT_GT(Bytes.size(), 1024u) << Path;
    L = LayoutOf(Bytes);
  }

  // Asks the protocol database afresh on each call, so the same question can be put before the
  // entry runs, after it, and after the unload.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Bindings() {
    std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Found;
    for (EFI_HANDLE H : firmware().protocols().HandlesWith(gEfiDriverBindingProtocolGuid)) {
      Found.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
          firmware().protocols().Find(H, gEfiDriverBindingProtocolGuid)));
    }
    return Found;
  }

  std::string Path;
  std::vector<uint8_t> Bytes;
  Layout L;
};

TEST_F(HostPeLoaderTest, FileSaysEfiBootServiceDriverForX64) {
  FILE *Pipe = popen(("file -b '" + Path + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  // Zero-filled, and one byte less is read than it holds, so the text is terminated whatever its
  // length.
  char Text[256] = {};
  size_t Got = std::fread(Text, 1, sizeof(Text) - 1, Pipe);
  int Exit = pclose(Pipe);
  // When the tool is missing the shell exits with an error or prints nothing; that says nothing
  // about the driver, so the test is skipped and not failed.
  if (Exit != 0 || Got == 0) {
    GTEST_SKIP() << "file(1) is not available";
  }
  EXPECT_NE(std::string(Text).find("PE32+ executable (EFI boot service driver) x86-64"),
            std::string::npos)
      << Text;
}

TEST_F(HostPeLoaderTest, ImageLoadsRelocatedRunsItsEntryAndUnmapsAfterUnload) {
  // Counts are compared with the value at the start and not with zero, so mappings that exist
  // already do not matter.
  size_t Mapped = MappedImage::LiveCount();
  EFI_HANDLE Image = nullptr;
  std::string Why;
  ASSERT_EQ(firmware().LoadImageFile(Path, &Image, &Why), EFI_SUCCESS) << Why;
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(MappedImage::LiveCount(), Mapped + 1);

  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      firmware().protocols().Find(Image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  auto *Base = static_cast<uint8_t *>(Loaded->ImageBase);
  EXPECT_EQ(Loaded->ImageSize, Get<uint32_t>(Bytes, L.Optional + 56)) << "SizeOfImage";
  EXPECT_EQ(Loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiBootServicesData);
  EXPECT_EQ(Loaded->ParentHandle, firmware().CoreImageHandle());
  // Offset 24 holds the 64-bit preferred base. At that address the file's absolute pointers would
  // be right even if no relocation had been applied.
  EXPECT_NE(reinterpret_cast<uint64_t>(Base), Get<uint64_t>(Bytes, L.Optional + 24))
      << "loaded at its preferred base: the relocations went untested";
  // The DOS header is 64 bytes long and holds no relocated addresses, so it must match the file
  // byte for byte.
  EXPECT_EQ(std::memcmp(Base, Bytes.data(), 64), 0) << "headers mapped at the base";
  // Tells whether an address lies in the mapped image, with the end exclusive.
  auto Inside = [&](const void *P) {
    auto *A = static_cast<const uint8_t *>(P);
    return A >= Base && A < Base + Loaded->ImageSize;
  };
  EXPECT_TRUE(Inside(reinterpret_cast<void *>(Loaded->Unload))) << "the image hooked Unload";

  // The bindings live in the image's data; their function pointers were
  // absolute addresses in the file, so pointing into the mapping means the
  // DIR64 relocations were applied.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Installed = Bindings();
  ASSERT_EQ(Installed.size(), 2u) << "the IPv4 and the IPv6 binding";
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Installed) {
    EXPECT_TRUE(Inside(Binding));
    EXPECT_EQ(Binding->ImageHandle, Image);
    EXPECT_TRUE(Inside(reinterpret_cast<void *>(Binding->Supported)));
    EXPECT_TRUE(Inside(reinterpret_cast<void *>(Binding->Start)));
    EXPECT_TRUE(Inside(reinterpret_cast<void *>(Binding->Stop)));
  }
  // The three kinds of page must differ: headers can only be read, code can be run but not
  // written, and data can be written but not run. The trailing p marks a private mapping.
  EXPECT_EQ(PageProtection(Base), "r--p") << "headers";
  EXPECT_EQ(PageProtection(reinterpret_cast<void *>(Loaded->Unload)), "r-xp") << "code";
  EXPECT_EQ(PageProtection(Installed[0]), "rw-p") << "data";

  EXPECT_EQ(firmware().UnloadImage(Image), EFI_SUCCESS);
  EXPECT_TRUE(Bindings().empty());
  EXPECT_TRUE(firmware().LoadedImages().empty());
  EXPECT_EQ(MappedImage::LiveCount(), Mapped);
  // Base is used here as a number to look up and is not dereferenced, since the memory behind it
  // has been released.
  EXPECT_EQ(PageProtection(Base), "unmapped");
}

// An entry that fails takes its mapping with its image handle.
TEST_F(HostPeLoaderTest, FailingEntryLeavesNoMapping) {
  std::vector<EFI_HANDLE> Services = firmware().protocols().HandlesWith(gDeferredCallProtocolGuid);
  ASSERT_EQ(Services.size(), 1u);
  // With this protocol removed from the one handle that carries it, the driver's entry returns an
  // error. That exercises the failure after mapping and relocation have already succeeded.
  ASSERT_EQ(firmware().protocols().Uninstall(
                Services[0], gDeferredCallProtocolGuid,
                firmware().protocols().Find(Services[0], gDeferredCallProtocolGuid)),
            EFI_SUCCESS);
  size_t Mapped = MappedImage::LiveCount();
  EFI_HANDLE Image = nullptr;
  // The entry's own status has to reach the caller unchanged, and the checks below show that the
  // handle, the image list and the mapping are all cleared.
  EXPECT_EQ(firmware().LoadImageFile(Path, &Image), EFI_NOT_FOUND) << "the driver's own refusal";
  EXPECT_EQ(Image, nullptr);
  EXPECT_TRUE(firmware().LoadedImages().empty());
  EXPECT_EQ(MappedImage::LiveCount(), Mapped);
}

TEST_F(HostPeLoaderTest, MissingFileIsNotFound) {
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(firmware().LoadImageFile(Path + ".absent", &Image), EFI_NOT_FOUND);
  // The path is good here, so the refusal is for the missing place to store the handle.
  EXPECT_EQ(firmware().LoadImageFile(Path, nullptr), EFI_INVALID_PARAMETER);
}

struct Mutation {
  const char *Name;
  EFI_STATUS Expected;
  const char *Reason; // part of what the loader says
  // Gets a copy of the file to damage and the layout of the intact file, whose offsets fit the
  // copy until this function changes it.
  std::function<void(std::vector<uint8_t> &, const Layout &)> Apply;
};

TEST_F(HostPeLoaderTest, MalformedImagesAreRefusedCleanly) {
  // Each entry breaks one thing and leaves the rest valid, so the loader gets as far as the check
  // in question. Directory fields are reached as Optional + 112 + 8 * n, with the size 4 bytes
  // further: giving the import directory (n = 1) a size of 20 writes at Optional + 124. An
  // alignment of 0x1800 has two bits set and so is no power of two.
  const Mutation Mutations[] = {
      {"bad DOS signature", EFI_LOAD_ERROR, "DOS", [](auto &B, auto &) { B[0] = 'X'; }},
      {"PE header offset past the end", EFI_LOAD_ERROR, "PE header offset",
       [](auto &B, auto &) { Put<uint32_t>(B, 0x3C, static_cast<uint32_t>(B.size())); }},
      {"bad PE signature", EFI_LOAD_ERROR, "PE signature",
       [](auto &B, auto &L) { B[L.Pe + 1] = 'X'; }},
      {"i386 machine", EFI_UNSUPPORTED, "machine",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff, 0x014C); }},
      {"AArch64 machine", EFI_UNSUPPORTED, "machine",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff, 0xAA64); }},
      {"not executable", EFI_LOAD_ERROR, "not an executable",
       [](auto &B, auto &L) { B[L.Coff + 18] &= ~0x02; }},
      {"relocations stripped", EFI_UNSUPPORTED, "stripped",
       [](auto &B, auto &L) { B[L.Coff + 18] |= 0x01; }},
      {"no sections", EFI_LOAD_ERROR, "0 sections",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff + 2, 0); }},
      {"PE32 magic", EFI_UNSUPPORTED, "not PE32+",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Optional, 0x10B); }},
      {"EFI ROM image", EFI_UNSUPPORTED, "subsystem 13",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Optional + 68, 13); }},
      {"EFI runtime driver", EFI_UNSUPPORTED, "subsystem 12",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Optional + 68, 12); }},
      {"Windows console program", EFI_UNSUPPORTED, "subsystem 3",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Optional + 68, 3); }},
      {"optional header too short", EFI_LOAD_ERROR, "optional header",
       [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff + 16, 100); }},
      {"too many data directories", EFI_LOAD_ERROR, "data directories",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 108, 17); }},
      {"section alignment not a power of two", EFI_LOAD_ERROR, "alignment",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 32, 0x1800); }},
      {"SizeOfImage far too large", EFI_LOAD_ERROR, "SizeOfImage",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 56, 0xFFFFF000); }},
      {"SizeOfImage below the last section", EFI_LOAD_ERROR, "outside the image",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 56, 0x2000); }},
      {"SizeOfHeaders beyond the file", EFI_LOAD_ERROR, "SizeOfHeaders",
       [](auto &B, auto &L) {
         // One byte more than the file holds, the smallest value that is too large.
         Put<uint32_t>(B, L.Optional + 60, static_cast<uint32_t>(B.size() + 1));
       }},
      {"an import directory", EFI_UNSUPPORTED, "imports",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 112 + 8 * 1 + 4, 20); }},
      {"relocation directory outside the image", EFI_LOAD_ERROR, "relocation directory",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 112 + 8 * 5, 0x7FFFFFF0); }},
      {"code section data outside the file", EFI_LOAD_ERROR, "outside the file",
       [](auto &B, auto &L) {
         // Moves the start of the code's data to 16 bytes before the end of the file, so that its
         // unchanged raw size runs past the end.
         Put<uint32_t>(B, SectionField(B, L, ".text", 20), static_cast<uint32_t>(B.size() - 16));
       }},
      {"data section outside the image", EFI_LOAD_ERROR, "outside the image",
       [](auto &B, auto &L) { Put<uint32_t>(B, SectionField(B, L, ".data", 12), 0x40000000); }},
      {"sections overlapping", EFI_LOAD_ERROR, "overlapping",
       [](auto &B, auto &L) {
         // Gives .rdata the address of .text, so two sections claim the same pages.
         Put<uint32_t>(B, SectionField(B, L, ".rdata", 12),
                       Get<uint32_t>(B, SectionField(B, L, ".text", 12)));
       }},
      {"entry point in data", EFI_LOAD_ERROR, "entry point",
       [](auto &B, auto &L) {
         // The start of .data is a valid address in the image but not in code, so a mere range
         // check would let it through.
         Put<uint32_t>(B, L.Optional + 16, Get<uint32_t>(B, SectionField(B, L, ".data", 12)));
       }},
      {"relocation outside the image", EFI_LOAD_ERROR, "relocation at",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.RelocFile, 0x7FFFF000); }},
      {"relocation block larger than the directory", EFI_LOAD_ERROR, "relocation block",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.RelocFile + 4, 0x10000); }},
      {"relocation block shorter than its header", EFI_LOAD_ERROR, "relocation block",
       [](auto &B, auto &L) { Put<uint32_t>(B, L.RelocFile + 4, 4); }},
      {"HIGHLOW relocation", EFI_UNSUPPORTED, "relocation type 3",
       [](auto &B, auto &L) {
         // The first entry follows the block's header of 8 bytes. The top 4 bits are the type and
         // the low 12 the offset within the page, so 0xA010 (type 10, DIR64) becomes 0x3010, the
         // same place with type 3.
         uint16_t E = Get<uint16_t>(B, L.RelocFile + 8);
         Put<uint16_t>(B, L.RelocFile + 8, static_cast<uint16_t>((E & 0x0FFF) | 0x3000));
       }},
      {"truncated to nothing", EFI_LOAD_ERROR, "DOS", [](auto &B, auto &) { B.clear(); }},
      {"truncated in the headers", EFI_LOAD_ERROR, "section table",
       [](auto &B, auto &L) { B.resize(L.Sections + 10); }},
      {"truncated in the sections", EFI_LOAD_ERROR, "outside the file",
       [](auto &B, auto &) { B.resize(B.size() / 2); }},
  };

  // With an offset of 0 the relocation cases would write over the DOS header and be refused for
  // the wrong reason.
  ASSERT_NE(L.RelocFile, 0u) << "the image has base relocations";
  size_t Mapped = MappedImage::LiveCount();
  size_t Handles = firmware().protocols().Handles().size();
  for (const Mutation &M : Mutations) {
    SCOPED_TRACE(M.Name);
    // A new copy for each case, so the damage does not add up and L keeps describing the bytes it
    // is applied to.
    std::vector<uint8_t> Broken = Bytes;
    M.Apply(Broken, L);
    // Starts as a value that is not null, so finding null afterwards proves that the loader
    // cleared it.
    EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(uintptr_t{1});
    std::string Why;
    EXPECT_EQ(firmware().LoadImageBytes(Broken, &Image, &Why), M.Expected) << Why;
    // Many cases share EFI_LOAD_ERROR, so the status alone would not show that the intended check
    // refused the image; the text does.
    EXPECT_NE(Why.find(M.Reason), std::string::npos) << Why;
    EXPECT_EQ(Image, nullptr);
    EXPECT_TRUE(firmware().LoadedImages().empty());
    // A refused image must not leave a handle behind in the protocol database, whichever check
    // stopped it.
    EXPECT_EQ(firmware().protocols().Handles().size(), Handles);
    EXPECT_EQ(MappedImage::LiveCount(), Mapped);
  }

  // The bytes the mutations started from are good.
  EFI_HANDLE Image = nullptr;
  // Loading the unchanged bytes shows that the refusals came from the mutations and that the
  // failed attempts left the firmware able to load.
  ASSERT_EQ(firmware().LoadImageBytes(Bytes, &Image), EFI_SUCCESS);
  EXPECT_EQ(firmware().UnloadImage(Image), EFI_SUCCESS);
}

// The one switch every driver test and tool goes through: in an image build
// the driver comes from the mapped file, otherwise from the linked entry.
class LoadTessaroDriverTest : public FirmwareTest {};

TEST_F(LoadTessaroDriverTest, LoadsTheDriverThisBuildChose) {
  size_t Mapped = MappedImage::LiveCount();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadTessaroDriver(firmware(), &Image), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      firmware().protocols().Find(Image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  // An image build adds one mapping and a linked build none, so the count shows which way the
  // driver came in.
  EXPECT_EQ(MappedImage::LiveCount(), Mapped + (TessaroDriverIsImage() ? 1 : 0));
  // A driver entered through the linked function has no mapped image and reports a size of 0.
  EXPECT_EQ(Loaded->ImageSize != 0, TessaroDriverIsImage());
  EXPECT_EQ(firmware().UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(MappedImage::LiveCount(), Mapped);
}

// A boot manager loads a driver in two steps: LoadImage from the buffer
// maps it and runs nothing, StartImage runs its entry, after which a
// driver stays resident (an application would be gone) until UnloadImage.
TEST_F(HostPeLoaderTest, DriverThroughLoadImageAndStartImageStaysUntilUnloaded) {
  const size_t Mapped = MappedImage::LiveCount();
  EFI_HANDLE Image = nullptr;
  // The source is the buffer, so the device path is null. On failure the firmware's last refusal
  // is printed, because the status by itself does not say which check failed.
  ASSERT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(), nullptr, Bytes.data(), Bytes.size(),
                          &Image),
            EFI_SUCCESS)
      << firmware().LastImageRefusal();
  EXPECT_TRUE(Bindings().empty()) << "the entry ran at LoadImage";
  EXPECT_EQ(MappedImage::LiveCount(), Mapped + 1);
  // Set to 1 beforehand, so the 0 expected below must have been written by StartImage.
  UINTN Size = 1;
  CHAR16 *Data = nullptr;
  ASSERT_EQ(BS->StartImage(Image, &Size, &Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Bindings().size(), 2u);
  EXPECT_TRUE(firmware().protocols().IsHandle(Image));
  // The entry has run already, and a second start is refused although the image is still loaded
  // and its handle valid.
  EXPECT_EQ(BS->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER) << "started twice";
  // Unloading through the boot services has to undo both steps: the bindings the entry installed
  // and the mapping that LoadImage made.
  EXPECT_EQ(BS->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_TRUE(Bindings().empty());
  EXPECT_EQ(MappedImage::LiveCount(), Mapped);
}

} // namespace
} // namespace tessaro::host
