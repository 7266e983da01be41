// EFI applications through the boot services, as a boot manager starts
// them: LoadImage from a buffer or from a file path, load options on the
// loaded-image protocol, StartImage, Exit with exit data back to the caller,
// and the image gone afterwards; and what an application leaves behind
// (pool, events, protocols) recorded as a fault. The image is
// tests/apps/probe, which does what its load options say.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_device_path_media.h"
#include "host/driver_image.h"
#include "host/image_services.h"
#include "host/pe_loader.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

std::vector<uint8_t> ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool HasFault(const Firmware &F, const std::string &Text) {
  for (const std::string &Fault : F.Faults()) {
    if (Fault.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class HostApplicationTest : public FirmwareTest {
protected:
  void SetUp() override {
    Path = TessaroApplicationImagePath("probe");
    if (Path.empty()) {
      GTEST_SKIP() << "this build made no EFI images (needs clang and lld-link)";
    }
    FirmwareTest::SetUp();
    Bytes = ReadAll(Path);
    ASSERT_GT(Bytes.size(), 512u) << Path;
    MappedBefore = MappedImage::LiveCount();
  }

  // LoadImage from the buffer, load options set as a boot manager sets
  // them (its own memory, on the loaded-image protocol).
  EFI_HANDLE Load(const std::u16string &Options) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(), nullptr, Bytes.data(),
                            Bytes.size(), &Image),
              EFI_SUCCESS)
        << firmware().LastImageRefusal();
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(Image);
    if (Loaded != nullptr) {
      OptionsText = Options;
      Loaded->LoadOptions = OptionsText.data();
      Loaded->LoadOptionsSize = static_cast<UINT32>((OptionsText.size() + 1) * sizeof(char16_t));
    }
    return Image;
  }

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Image) {
    void *Interface = nullptr;
    EXPECT_EQ(BS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface), EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  }

  std::string Path;
  std::vector<uint8_t> Bytes;
  std::u16string OptionsText;
  size_t MappedBefore = 0;
};

TEST_F(HostApplicationTest, LoadedFromABufferStartsWithItsLoadOptionsAndGoesWhenItReturns) {
  EFI_HANDLE Image = Load(u"echo https://boot.example/x.efi --flag");
  ASSERT_NE(Image, nullptr);
  // Loaded, not started: mapped, nothing printed, a loader image's memory types.
  EXPECT_EQ(MappedImage::LiveCount(), MappedBefore + 1);
  EXPECT_EQ(firmware().console().Output(), "");
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(Image);
  EXPECT_EQ(Loaded->ParentHandle, firmware().CoreImageHandle());
  EXPECT_EQ(Loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiLoaderData);
  EXPECT_EQ(Loaded->FilePath, nullptr);

  UINTN Size = 99;
  CHAR16 *Data = reinterpret_cast<CHAR16 *>(1);
  EXPECT_EQ(BS->StartImage(Image, &Size, &Data), EFI_SUCCESS);
  EXPECT_EQ(firmware().console().Output(), "probe: [echo https://boot.example/x.efi --flag]\r\n");
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Data, nullptr);
  // An application is unloaded when it ends.
  EXPECT_FALSE(firmware().protocols().IsHandle(Image));
  EXPECT_EQ(MappedImage::LiveCount(), MappedBefore);
  EXPECT_EQ(BS->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HostApplicationTest, LoadedFromAFilePathNode) {
  std::vector<uint8_t> DevicePath = FilePathDevicePath(Path);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(),
                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data()), nullptr,
                          0, &Image),
            EFI_SUCCESS)
      << firmware().LastImageRefusal();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(Image);
  ASSERT_NE(Loaded->FilePath, nullptr);
  EXPECT_EQ(std::memcmp(Loaded->FilePath, DevicePath.data(), DevicePath.size()), 0);
  ASSERT_EQ(firmware().SetLoadOptions(Image, u"echo from a file"), EFI_SUCCESS);
  EXPECT_EQ(BS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(firmware().console().Output(), "probe: [echo from a file]\r\n");

  // A path to nothing, and a device path with no file in it.
  std::vector<uint8_t> Missing = FilePathDevicePath(Path + ".missing");
  EXPECT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(),
                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Missing.data()), nullptr, 0,
                          &Image),
            EFI_NOT_FOUND);
  EXPECT_EQ(Image, nullptr);
  uint8_t EndOnly[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  EXPECT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(),
                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(EndOnly), nullptr, 0, &Image),
            EFI_NOT_FOUND);
  EXPECT_EQ(MappedImage::LiveCount(), MappedBefore);
}

TEST_F(HostApplicationTest, ExitDataComesBackToTheStartImageCaller) {
  const std::u16string kText = u"probe: aborted on purpose";
  struct Case {
    const char16_t *Options;
    EFI_STATUS Expected;
    bool WithData;
  } Cases[] = {
      // Exit from a few calls down, with an error: the data is the caller's.
      {u"exit-data", EFI_ABORTED, true},
      // Exit data is ignored with EFI_SUCCESS: the firmware frees it.
      {u"exit-success", EFI_SUCCESS, false},
      // A plain return is Exit with that status and no data.
      {u"return-error", EFI_DEVICE_ERROR, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Options, C.Options + std::char_traits<char16_t>::length(C.Options)));
    EFI_HANDLE Image = Load(C.Options);
    UINTN Size = 0;
    CHAR16 *Data = nullptr;
    EXPECT_EQ(BS->StartImage(Image, &Size, &Data), C.Expected);
    if (C.WithData) {
      ASSERT_NE(Data, nullptr);
      EXPECT_EQ(Size, (kText.size() + 1) * sizeof(CHAR16));
      EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Data)), kText);
      EXPECT_EQ(BS->FreePool(Data), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Data, nullptr);
      EXPECT_EQ(Size, 0u);
    }
    EXPECT_FALSE(firmware().protocols().IsHandle(Image));
    EXPECT_EQ(MappedImage::LiveCount(), MappedBefore);
  }
  // A caller that takes no exit data: the firmware frees it.
  EFI_HANDLE Image = Load(u"exit-data");
  EXPECT_EQ(BS->StartImage(Image, nullptr, nullptr), EFI_ABORTED);
  EXPECT_TRUE(firmware().Faults().empty());
}

TEST_F(HostApplicationTest, WhatAnApplicationLeavesBehindIsAFault) {
  struct Case {
    const char16_t *Options;
    const char *Fault;
  } Cases[] = {
      {u"leak-pool", "1 pool allocation(s) of 100 bytes it never freed"},
      {u"leak-event", "1 event(s) it created never closed"},
      {u"leak-protocol", "installed"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    std::vector<AllocationInfo> Before = pool().LiveAllocations();
    EFI_HANDLE Image = Load(C.Options);
    EXPECT_EQ(BS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(HasFault(firmware(), C.Fault)) << ::testing::PrintToString(firmware().Faults());
    EXPECT_EQ(firmware().Faults().size(), 1u) << ::testing::PrintToString(firmware().Faults());
    firmware().ClearFaults();
    // What the pool kept of the application goes, so the test ends clean.
    for (const AllocationInfo &Block : pool().LiveAllocations()) {
      bool Old = false;
      for (const AllocationInfo &B : Before) {
        Old |= B.Address == Block.Address;
      }
      if (!Old) {
        pool().Free(const_cast<void *>(Block.Address));
      }
    }
  }
}

TEST_F(HostApplicationTest, ImagesLoadedButNotStarted) {
  // UnloadImage and Exit both take an image that never ran, and unmap it.
  EFI_HANDLE Image = Load(u"echo");
  EXPECT_EQ(BS->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_FALSE(firmware().protocols().IsHandle(Image));
  Image = Load(u"echo");
  EXPECT_EQ(BS->Exit(Image, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(firmware().protocols().IsHandle(Image));
  EXPECT_EQ(MappedImage::LiveCount(), MappedBefore);
  EXPECT_EQ(firmware().console().Output(), "");
  // Exit names the image running now, or a loaded one: nothing else.
  EXPECT_EQ(BS->Exit(firmware().CoreImageHandle(), EFI_SUCCESS, 0, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HostApplicationTest, LoadImageArguments) {
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Core = firmware().CoreImageHandle();
  EXPECT_EQ(BS->LoadImage(FALSE, Core, nullptr, Bytes.data(), Bytes.size(), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LoadImage(FALSE, nullptr, nullptr, Bytes.data(), Bytes.size(), &Image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LoadImage(FALSE, ST->ConsoleOutHandle, nullptr, Bytes.data(), Bytes.size(),
                          &Image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->LoadImage(FALSE, Core, nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(BS->LoadImage(FALSE, Core, nullptr, Bytes.data(), 10, &Image), EFI_LOAD_ERROR);
  EXPECT_FALSE(firmware().LastImageRefusal().empty());
  EXPECT_EQ(Image, nullptr);
  EXPECT_EQ(MappedImage::LiveCount(), MappedBefore);
}

} // namespace
} // namespace tessaro::host
