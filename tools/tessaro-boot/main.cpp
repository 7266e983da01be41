// tessaro-boot: boots the host firmware, loads the drivers linked into it
// and prints what the firmware then holds: its tables and the handle
// database with every protocol installed.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver_entry.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"
#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/guid.h"
#include "host/text.h"

using namespace tessaro::host;

namespace {

bool HeaderSealed(const EFI_TABLE_HEADER &Header) {
  EFI_TABLE_HEADER Copy = Header;
  Copy.CRC32 = 0;
  std::string Bytes(reinterpret_cast<const char *>(&Header), Header.HeaderSize);
  std::memcpy(Bytes.data(), &Copy, sizeof(Copy));
  return Crc32(Bytes.data(), Bytes.size()) == Header.CRC32;
}

void PrintHeader(const char *Name, const EFI_TABLE_HEADER &Header) {
  std::printf("  %-22s signature %016" PRIx64 "  revision %u.%u  %3u bytes  crc %08x %s\n", Name, Header.Signature,
              Header.Revision >> 16, Header.Revision & 0xFFFF, Header.HeaderSize, Header.CRC32,
              HeaderSealed(Header) ? "ok" : "BAD");
}

void PrintTables(Firmware &F) {
  EFI_SYSTEM_TABLE *St = F.SystemTable();
  std::printf("firmware: %s, revision %08x\n", Ucs2ToUtf8(St->FirmwareVendor).c_str(), St->FirmwareRevision);
  PrintHeader("EFI_SYSTEM_TABLE", St->Hdr);
  PrintHeader("EFI_BOOT_SERVICES", St->BootServices->Hdr);
  PrintHeader("EFI_RUNTIME_SERVICES", St->RuntimeServices->Hdr);
  std::printf("  clock: %s\n", F.clock().IsVirtual() ? "virtual" : "host monotonic");
}

void PrintHandles(Firmware &F) {
  std::vector<EFI_HANDLE> Handles = F.protocols().Handles();
  std::printf("handles: %zu\n", Handles.size());
  for (EFI_HANDLE Handle : Handles) {
    std::printf("  %p\n", Handle);
    for (const EFI_GUID *Guid : F.protocols().ProtocolsOn(Handle)) {
      std::printf("    %-40s %p\n", GuidName(*Guid).c_str(), F.protocols().Find(Handle, *Guid));
    }
  }
}

// Drivers linked into this program are loaded here, each through
// Firmware::LoadImage with its image entry, e.g.
//   EFI_HANDLE Image = nullptr;
//   EFI_STATUS Status = F.LoadImage(TessaroDriverEntry, &Image);
// and connected to the controllers the host provides. Returns the image
// handles to unload before shutdown.
std::vector<EFI_HANDLE> LoadLinkedDrivers(Firmware &F) {
  std::vector<EFI_HANDLE> Images;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = LoadTessaroDriver(F, &Image);
  if (EfiError(Status)) {
    std::printf("load of the Tessaro driver failed: status %016" PRIx64 "\n", Status);
    return Images;
  }
  Images.push_back(Image);
  // Every handle with a TCP service binding is a network controller the
  // driver may attach to.
  for (EFI_HANDLE Handle : F.protocols().Handles()) {
    if (F.protocols().Find(Handle, gEfiTcp4ServiceBindingProtocolGuid) != nullptr ||
        F.protocols().Find(Handle, gEfiTcp6ServiceBindingProtocolGuid) != nullptr) {
      F.BootServices()->ConnectController(Handle, nullptr, nullptr, TRUE);
    }
  }
  return Images;
}

}  // namespace

int main(int argc, char **argv) {
  FirmwareOptions Options;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--virtual-clock") == 0) {
      Options.virtual_clock = true;
    } else if (std::strcmp(argv[I], "--echo") == 0) {
      Options.echo_console = true;
    } else {
      std::fprintf(stderr, "usage: %s [--virtual-clock] [--echo]\n", argv[0]);
      return 2;
    }
  }

  Firmware F(Options);
  PrintTables(F);
  std::vector<EFI_HANDLE> Images = LoadLinkedDrivers(F);
  std::printf("images loaded: %zu\n", Images.size());
  PrintHandles(F);

  for (EFI_HANDLE Image : Images) {
    EFI_STATUS Status = F.UnloadImage(Image);
    if (EfiError(Status)) {
      std::printf("unload of image %p failed: status %016" PRIx64 "\n", Image, Status);
    }
  }
  F.Shutdown();
  std::printf("pool: %" PRIu64 " allocations, %zu live\n", F.pool().TotalAllocations(), F.pool().LiveCount());
  std::string Problems = F.Report();
  if (!Problems.empty()) {
    std::printf("%s", Problems.c_str());
    return 1;
  }
  std::printf("clean shutdown\n");
  return 0;
}
