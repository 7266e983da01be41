#pragma once
// The host firmware: one object per boot. It owns the system, boot-services
// and runtime-services tables and everything behind them, and is the
// "current" firmware the EFIAPI functions in those tables work on from its
// construction to its destruction. A process may boot several in turn, not
// at once. Single-threaded: every call comes from the thread that booted it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_loaded_image.h"
#include "efi/efi_system_table.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/deferred_calls.h"
#include "host/events.h"
#include "host/pcd.h"
#include "host/pool.h"
#include "host/protocol_database.h"
#include "host/variables.h"
#include "host/wait_source.h"

namespace tessaro::host {

class MappedImage;
struct ImageRecord;
class SecureBoot;

struct FirmwareOptions {
  // Time stands still unless advanced: by tests (Advance), by Stall, and by
  // Idle whenever nothing else could happen before the next timer.
  bool virtual_clock = false;
  // Copy ConOut to stdout and StdErr to stderr as they are written.
  bool echo_console = false;
  // The destructor prints leaks, pool errors and faults to stderr.
  bool report_at_shutdown = true;
  // Idle also dispatches deferred calls (the network stack doing so on its
  // own). Off by default so tests see whether the driver dispatches.
  bool dispatch_deferred_on_idle = false;
  // With the virtual clock, this many Idle calls in a row that find nothing
  // at all to do (no timer, no work, no descriptor) mean the caller waits
  // for what can never come: the process then aborts with a message rather
  // than spinning forever. 0 disables the check.
  uint64_t stuck_idle_limit = 1'000'000;
  // Pool poisoning and quarantine (see Pool::SetPoisoning). Tests keep them;
  // a tool that moves hundreds of megabytes through the pool turns them off.
  bool pool_poisoning = true;
};

class Firmware {
public:
  explicit Firmware(FirmwareOptions Options = {});
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The firmware booted now, or null.
  static Firmware *Current() { return CurrentFirmware; }

  // ---- the tables ----
  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_BOOT_SERVICES *BootServices() { return &Boot; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &Runtime; }
  // The firmware core's own image: parent of loaded images, and the agent
  // of the opens HandleProtocol records.
  EFI_HANDLE CoreImageHandle() const { return CoreImage; }

  // ---- the parts, for host components and tests ----
  Pool &pool() { return PoolMemory; }
  Clock &clock() { return Time; }
  EventService &events() { return *Events; }
  ProtocolDatabase &protocols() { return *Protocols; }
  Variables &variables() { return VariableStore; }
  Pcd &pcd() { return PcdTable; }
  Console &console() { return *Consoles; }
  DeferredCalls &deferred_calls() { return *Deferred; }
  const FirmwareOptions &options() const { return Settings; }

  // ---- images linked into the process ----
  // Creates an image handle with EFI_LOADED_IMAGE_PROTOCOL and calls Entry
  // with it. If Entry fails, the image handle goes again and its status is
  // returned.
  EFI_STATUS LoadImage(EFI_IMAGE_ENTRY_POINT Entry, EFI_HANDLE *ImageHandle);
  // Calls the image's Unload (EFI_UNSUPPORTED when it has none); on success
  // removes the image handle. Opens the image left behind are closed and
  // recorded as faults.
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
  std::vector<EFI_HANDLE> LoadedImages() const { return Images; }

  // ---- PE32+ images (host/pe_loader.h) ----
  // What LoadImage and StartImage do with an image file: checks it (an
  // x86-64 PE32+ boot-service driver without imports), maps its sections,
  // applies its base relocations, then makes the image handle as LoadImage
  // does, with ImageBase and ImageSize of the mapping, and calls the entry.
  // A refused image gives EFI_LOAD_ERROR (malformed), EFI_UNSUPPORTED (not
  // one this firmware runs) or EFI_NOT_FOUND (no file), leaves nothing
  // behind and says why in *Why. The mapping goes with the image.
  EFI_STATUS LoadImageFile(const std::string &Path, EFI_HANDLE *ImageHandle,
                           std::string *Why = nullptr);
  EFI_STATUS LoadImageBytes(std::span<const uint8_t> File, EFI_HANDLE *ImageHandle,
                            std::string *Why = nullptr);

  // ---- LoadImage and StartImage apart, as a boot manager calls them
  // (host/image_services.cpp) ----
  // gBS->LoadImage: checks the file (a driver or an application), verifies
  // it when Secure Boot is on (host/secure_boot.h: EFI_SECURITY_VIOLATION
  // and why, nothing mapped), maps it and makes its image handle, without
  // starting it. Parent null: the core image. FilePath (copied) is what the
  // loaded-image protocol shows; LoadImageFromFile makes it a file-path node.
  EFI_STATUS LoadImageFromBuffer(std::span<const uint8_t> File, EFI_HANDLE *ImageHandle,
                                 std::string *Why = nullptr, EFI_HANDLE Parent = nullptr,
                                 const EFI_DEVICE_PATH_PROTOCOL *FilePath = nullptr);
  EFI_STATUS LoadImageFromFile(const std::string &Path, EFI_HANDLE *ImageHandle,
                               std::string *Why = nullptr, EFI_HANDLE Parent = nullptr);
  // gBS->StartImage: calls the entry and comes back when it returns or the
  // image calls Exit, with its status and exit data (the caller frees the
  // data with FreePool; with ExitDataSize or ExitData null the firmware
  // does). An application is unloaded then, a driver only when it failed;
  // what an application left behind (pool, events, protocols) is recorded
  // as faults.
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  // gBS->Exit: from the image running now, back to its StartImage caller
  // (does not return then); an image loaded and not started is unloaded.
  EFI_STATUS ExitImage(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                       CHAR16 *ExitData);
  // The loaded-image protocol's LoadOptions: Options as a null-terminated
  // UCS-2 command line, kept with the image.
  EFI_STATUS SetLoadOptions(EFI_HANDLE ImageHandle, std::u16string_view Options);
  // Why the last LoadImage through the boot services refused its image.
  const std::string &LastImageRefusal() const { return ImageRefusal; }
  // On what grounds Secure Boot allowed the last image ("" when it was off).
  const std::string &LastImageAcceptance() const { return ImageAcceptance; }
  // The Secure Boot policy, read from "db", "dbx" and "SetupMode" at each load.
  SecureBoot &secure_boot() { return *Verifier; }
  // Boot-service calls from inside a running application's image: what it
  // makes is remembered, so that what it leaves behind can be named.
  void NoteEventCreated(EFI_EVENT Event, const void *Caller);
  void NoteProtocolInstalled(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface,
                             const void *Caller);

  // ---- time and waiting ----
  // Fires the timers that are due.
  void Tick();
  // Virtual clock: moves time forward by Delta, firing timers in deadline
  // order on the way. Real clock: nothing.
  void Advance(Ticks Delta);
  // What a host protocol's Poll calls when it has nothing to do: serves a
  // wait source that has work, or waits for a descriptor or the next timer
  // (real clock: poll(2) up to that deadline, polling without sleeping only
  // while a source says an answer is due (WaitSource::SpinUntil); virtual
  // clock: jumps to the deadline when no source has work). Returns false
  // when nothing at all can happen (virtual clock only).
  bool Idle();
  void AddWaitSource(WaitSource *Source);
  void RemoveWaitSource(WaitSource *Source);
  // Something happened (an event was signalled): Idle calls that found
  // nothing to do before this one are not a stuck wait.
  void NoteProgress() { StuckIdles = 0; }

  // GetNextMonotonicCount.
  uint64_t NextMonotonicCount() { return ++MonotonicCount; }

  // ---- faults: misuse of the firmware by its callers ----
  // (TPL rules broken, a Stop that keeps its opens, an image that leaves
  // protocols behind...). Tests fail on them.
  void RecordFault(std::string Description);
  const std::vector<std::string> &Faults() const { return FaultList; }
  void ClearFaults() { FaultList.clear(); }
  // Records a fault when the current TPL is above Max for Service. Every
  // pool call of a driver checks, so the comparison is inline.
  void CheckTpl(const char *Service, EFI_TPL Max) {
    if (Events->CurrentTpl() > Max) {
      RecordTplFault(Service, Max);
    }
  }

  // ---- shutdown ----
  // Runs at shutdown in reverse order of registration, before the report.
  void AtShutdown(std::function<void()> Action);
  // Runs the AtShutdown actions (once); the destructor calls it too. Tests
  // call it before they look for leaks.
  void Shutdown();
  // Leaks, pool errors, faults and deferred calls never run; "" when clean.
  std::string Report() const;

private:
  void RecordTplFault(const char *Service, EFI_TPL Max);
  // Polls Fds without sleeping until the latest SpinUntil of the wait
  // sources, or Deadline if earlier; true when a descriptor became ready.
  bool SpinForAnswer(std::vector<pollfd> &Fds, std::optional<Ticks> Deadline);
  void BuildTables();
  void InstallCoreProtocols();
  void RemoveImage(EFI_HANDLE ImageHandle);
  EFI_STATUS StartLoadedImage(EFI_IMAGE_ENTRY_POINT Entry, std::unique_ptr<MappedImage> Mapping,
                              EFI_HANDLE *ImageHandle);
  EFI_STATUS CreateImageHandle(EFI_IMAGE_ENTRY_POINT Entry, std::unique_ptr<MappedImage> Mapping,
                               EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                               EFI_HANDLE *ImageHandle);
  ImageRecord *RunningApplicationAt(const void *Address);
  void CheckLeftBehind(ImageRecord &Record, const void *ExitData);
  bool ServeWaitSources();

  static inline Firmware *CurrentFirmware = nullptr;

  // Mapped PE32+ images by image handle. First, so that they are unmapped
  // after every part that could still call into them is gone; an image
  // that went away leaving protocols behind keeps its mapping until then.
  std::map<EFI_HANDLE, std::unique_ptr<MappedImage>> ImageMappings;
  std::vector<std::unique_ptr<MappedImage>> StrandedImageMappings;

  FirmwareOptions Settings;
  Clock Time;
  Pool PoolMemory;
  Variables VariableStore;
  Pcd PcdTable;
  std::unique_ptr<EventService> Events;
  std::unique_ptr<ProtocolDatabase> Protocols;
  std::unique_ptr<Console> Consoles;
  std::unique_ptr<DeferredCalls> Deferred;

  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  std::u16string Vendor = u"Tessaro host firmware";
  EFI_HANDLE CoreImage = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL CoreImageProtocol{};
  // Loaded images; each one's protocol is owned here, not in the pool.
  std::vector<EFI_HANDLE> Images;
  std::map<EFI_HANDLE, std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> ImageProtocols;
  // Protocols of images that went away while their handle still showed them.
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> StrandedImageProtocols;
  // Entry, kind, load options and exit state of every image, by handle;
  // Running is the stack of images inside StartImage, innermost last.
  std::map<EFI_HANDLE, std::unique_ptr<ImageRecord>> ImageRecords;
  std::vector<std::unique_ptr<ImageRecord>> StrandedImageRecords;
  std::vector<EFI_HANDLE> Running;
  std::unique_ptr<SecureBoot> Verifier;
  std::string ImageRefusal;
  std::string ImageAcceptance;

  std::vector<WaitSource *> WaitSources;
  uint64_t StuckIdles = 0;
  uint64_t MonotonicCount = 0;
  std::vector<std::string> FaultList;
  std::vector<std::function<void()>> ShutdownActions;
  bool ShutDown = false;
};

// Fills the boot- and runtime-services tables with the host's functions
// (boot_services.cpp, runtime_services.cpp).
void FillBootServices(EFI_BOOT_SERVICES &Table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table);
uint32_t Crc32(const void *Data, size_t Size);

} // namespace tessaro::host
