// Boot, shutdown, images, idling and faults of the host firmware.

#include "host/firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "efi/efi_deferred_call.h"
#include "efi/efi_pcd.h"
#include "host/guid.h"
#include "host/image_record.h"
#include "host/pe_loader.h"
#include "host/secure_boot.h"

namespace tessaro::host {

namespace {

// The longest a real-clock Idle sleeps: a caller polling something that is
// not a registered wait source still sees it within this time.
constexpr int kLongestIdleSleepMs = 10;
// With the virtual clock and only descriptors left to wait for (no timer),
// real time must pass for a peer to answer: wait this long per Idle.
constexpr int kVirtualDescriptorWaitMs = 100;

constexpr uint32_t kFirmwareRevision = 0x00010000;

// Leaves CRC32 at zero as a placeholder: the checksum can only be computed by SealHeader once the
// rest of the table is filled in.
void SetHeader(EFI_TABLE_HEADER &Header, uint64_t Signature, uint32_t Revision, uint32_t Size) {
  Header.Signature = Signature;
  Header.Revision = Revision;
  Header.HeaderSize = Size;
  Header.CRC32 = 0;
  Header.Reserved = 0;
}

// Works for the three UEFI tables because each has its header as Hdr. HeaderSize is the size of
// the whole table here, so the checksum covers every field; changing a field later makes it stale
// until the table is sealed again.
template <typename Table>
void SealHeader(Table &T) {
  // The checksum field lies inside the range being summed, so it has to be zero during the
  // computation, as UEFI defines it.
  T.Hdr.CRC32 = 0;
  T.Hdr.CRC32 = Crc32(&T, T.Hdr.HeaderSize);
}

} // namespace

// The order matters: Deferred takes a reference to the EventService, BuildTables reads the
// console's protocol pointers, and InstallCoreProtocols needs the database and writes the console
// handles into System. Sealing comes last so that the checksums include those handles.
Firmware::Firmware(FirmwareOptions Options) : Settings(Options), Time(Options.virtual_clock) {
  if (CurrentFirmware != nullptr) {
    std::fprintf(stderr, "tessaro host: a second Firmware was booted while one is running\n");
    std::abort();
  }
  CurrentFirmware = this;
  PoolMemory.SetPoisoning(Options.pool_poisoning);
  Events = std::make_unique<EventService>(*this, Time);
  Protocols = std::make_unique<ProtocolDatabase>(*this);
  Consoles = std::make_unique<Console>(Options.echo_console);
  Deferred = std::make_unique<DeferredCalls>(*Events);
  Verifier = std::make_unique<SecureBoot>(VariableStore);
  BuildTables();
  InstallCoreProtocols();
  SealHeader(System);
  SealHeader(Boot);
  SealHeader(Runtime);
}

// The shutdown actions run while every part is still alive and this is still the current firmware.
// Members are destroyed after this body, so their destructors already see Current() as null.
Firmware::~Firmware() {
  Shutdown();
  if (Settings.report_at_shutdown) {
    std::string Problems = Report();
    if (!Problems.empty()) {
      std::fprintf(stderr, "tessaro host firmware at shutdown:\n%s", Problems.c_str());
    }
  }
  CurrentFirmware = nullptr;
}

void Firmware::BuildTables() {
  SetHeader(System.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION,
            sizeof(EFI_SYSTEM_TABLE));
  SetHeader(Boot.Hdr, EFI_BOOT_SERVICES_SIGNATURE, EFI_BOOT_SERVICES_REVISION,
            sizeof(EFI_BOOT_SERVICES));
  SetHeader(Runtime.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, EFI_RUNTIME_SERVICES_REVISION,
            sizeof(EFI_RUNTIME_SERVICES));
  FillBootServices(Boot);
  FillRuntimeServices(Runtime);
  // Points into the Vendor member, so that string must not be changed or moved while the table is
  // in use.
  System.FirmwareVendor = Vendor.data();
  System.FirmwareRevision = kFirmwareRevision;
  System.ConIn = Consoles->ConIn();
  System.ConOut = Consoles->ConOut();
  System.StdErr = Consoles->StdErr();
  System.RuntimeServices = &Runtime;
  System.BootServices = &Boot;
  System.NumberOfTableEntries = 0;
  System.ConfigurationTable = nullptr;
}

void Firmware::InstallCoreProtocols() {
  CoreImageProtocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  CoreImageProtocol.SystemTable = &System;
  CoreImageProtocol.ImageCodeType = EfiBootServicesCode;
  CoreImageProtocol.ImageDataType = EfiBootServicesData;
  Protocols->Install(&CoreImage, gEfiLoadedImageProtocolGuid, &CoreImageProtocol);

  // Type 0 with no notify function makes a plain event, which a caller can pass to CheckEvent or
  // WaitForEvent. Creating it is possible only because Events was built earlier.
  EFI_EVENT WaitForKey = nullptr;
  Events->Create(0, 0, nullptr, nullptr, nullptr, &WaitForKey);
  Consoles->SetWaitForKey(WaitForKey);
  Protocols->Install(&System.ConsoleInHandle, gEfiSimpleTextInProtocolGuid, Consoles->ConIn());
  Protocols->Install(&System.ConsoleOutHandle, gEfiSimpleTextOutProtocolGuid, Consoles->ConOut());
  Protocols->Install(&System.StandardErrorHandle, gEfiSimpleTextOutProtocolGuid,
                     Consoles->StdErr());

  EFI_HANDLE PcdHandle = nullptr;
  Protocols->Install(&PcdHandle, gEfiPcdProtocolGuid, PcdTable.Protocol());
  EFI_HANDLE DeferredHandle = nullptr;
  Protocols->Install(&DeferredHandle, gDeferredCallProtocolGuid, Deferred->Protocol());
}

// ---- images -----------------------------------------------------------------

EFI_STATUS Firmware::LoadImage(EFI_IMAGE_ENTRY_POINT Entry, EFI_HANDLE *ImageHandle) {
  if (Entry == nullptr || ImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StartLoadedImage(Entry, nullptr, ImageHandle);
}

// Load and start in one: an entry that fails (or an application, which
// ends) leaves no image handle.
EFI_STATUS Firmware::StartLoadedImage(EFI_IMAGE_ENTRY_POINT Entry,
                                      std::unique_ptr<MappedImage> Mapping,
                                      EFI_HANDLE *ImageHandle) {
  *ImageHandle = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = CreateImageHandle(Entry, std::move(Mapping), nullptr, nullptr, &Handle);
  if (EfiError(Status)) {
    return Status;
  }
  Status = StartImage(Handle, nullptr, nullptr);
  // Whether the record survived decides, not Status: StartImage may already have removed the
  // image, and a handle given out then would be stale.
  if (ImageRecords.count(Handle) != 0) {
    *ImageHandle = Handle;
  }
  return Status;
}

EFI_STATUS Firmware::UnloadImage(EFI_HANDLE ImageHandle) {
  // Checked against the live list first, so a handle that is not a loaded image is refused before
  // anything is looked up through it.
  if (std::find(Images.begin(), Images.end(), ImageHandle) == Images.end()) {
    return EFI_INVALID_PARAMETER;
  }
  if (auto Record = ImageRecords.find(ImageHandle);
      Record != ImageRecords.end() && !Record->second->Started) {
    RemoveImage(ImageHandle); // never ran: nothing of it to stop
    return EFI_SUCCESS;
  }
  // Asks the database instead of ImageProtocols, which would still hold the interface after the
  // image had uninstalled it.
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      Protocols->Find(ImageHandle, gEfiLoadedImageProtocolGuid));
  if (Image == nullptr) {
    RecordFault("an image uninstalled its own EFI_LOADED_IMAGE_PROTOCOL");
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // When Unload fails, nothing has been removed: the image stays loaded and the call can be
  // repeated.
  EFI_STATUS Status = Image->Unload(ImageHandle);
  if (EfiError(Status)) {
    return Status;
  }
  RemoveImage(ImageHandle);
  return EFI_SUCCESS;
}

// What is left of an image after its entry failed or its Unload succeeded
// should be nothing but its loaded-image protocol; anything else is the
// image's fault, recorded, and the opens it still holds are closed.
void Firmware::RemoveImage(EFI_HANDLE ImageHandle) {
  // The fault count doubles as a flag: if it has grown by the end of this function, the image left
  // something behind and its mapping is kept.
  size_t FaultsBefore = FaultList.size();
  size_t Opens = Protocols->CloseAllOpensBy(ImageHandle);
  if (Opens != 0) {
    RecordFault("an image went away with " + std::to_string(Opens) +
                " BY_DRIVER, BY_CHILD_CONTROLLER or EXCLUSIVE open(s) never closed");
  }
  std::erase(Images, ImageHandle);
  // Owned must stay in the map until the uninstall has been tried, since the database identifies
  // the interface by this pointer. The handle must have an entry here, because the iterator is
  // dereferenced without a test.
  auto Owned = ImageProtocols.find(ImageHandle);
  bool Removed = !EfiError(
      Protocols->Uninstall(ImageHandle, gEfiLoadedImageProtocolGuid, Owned->second.get()));
  // Runs after the uninstall, so that in the normal case the image's own loaded-image protocol is
  // not reported as a leftover.
  for (const EFI_GUID *Left : Protocols->ProtocolsOn(ImageHandle)) {
    RecordFault("an image went away leaving " + GuidName(*Left) + " on its image handle");
  }
  if (!Removed) {
    // Still installed: the interface must outlive the handle that shows it.
    RecordFault("an image's EFI_LOADED_IMAGE_PROTOCOL could not be uninstalled");
    StrandedImageProtocols.push_back(std::move(Owned->second));
  }
  ImageProtocols.erase(Owned);
  if (auto Record = ImageRecords.find(ImageHandle); Record != ImageRecords.end()) {
    // A stranded protocol may still show the record's file path.
    if (!Removed) {
      StrandedImageRecords.push_back(std::move(Record->second));
    }
    ImageRecords.erase(Record);
  }
  // What the image left behind may point into its code, so its mapping
  // then stays until the firmware goes.
  if (auto Mapped = ImageMappings.find(ImageHandle); Mapped != ImageMappings.end()) {
    if (FaultList.size() != FaultsBefore) {
      StrandedImageMappings.push_back(std::move(Mapped->second));
    }
    ImageMappings.erase(Mapped);
  }
}

// ---- time and waiting -------------------------------------------------------

void Firmware::Tick() {
  Events->ProcessTimers();
}

void Firmware::Advance(Ticks Delta) {
  Ticks Target;
  // A sum past the end of the range is clamped: 10 ticks added at 5 ticks before the maximum gives
  // the maximum, not a small wrapped value that lies in the past.
  if (__builtin_add_overflow(Time.Now(), Delta, &Target)) {
    Target = std::numeric_limits<Ticks>::max();
  }
  Events->AdvanceTo(Target);
}

// Null and duplicates are ignored, so a source is served once per pass and one RemoveWaitSource
// undoes any number of adds. The pointers are not owned: a source must be removed before it is
// destroyed.
void Firmware::AddWaitSource(WaitSource *Source) {
  if (Source != nullptr &&
      std::find(WaitSources.begin(), WaitSources.end(), Source) == WaitSources.end()) {
    WaitSources.push_back(Source);
  }
}

void Firmware::RemoveWaitSource(WaitSource *Source) {
  std::erase(WaitSources, Source);
}

// Serves every source that says it has work. A source's OnReady may add or
// remove sources, so the walk is over a copy, checked against the live list.
bool Firmware::ServeWaitSources() {
  bool Served = false;
  std::vector<WaitSource *> Snapshot = WaitSources;
  for (WaitSource *Source : Snapshot) {
    // Membership is tested before HasWork, because a source removed by an earlier OnReady may
    // already be destroyed. Sources added during the walk wait for the next call.
    if (std::find(WaitSources.begin(), WaitSources.end(), Source) != WaitSources.end() &&
        Source->HasWork()) {
      // The empty span tells the source that it is called for its own pending work, not for a
      // ready descriptor.
      Source->OnReady({});
      Served = true;
    }
  }
  return Served;
}

bool Firmware::SpinForAnswer(std::vector<pollfd> &Fds, std::optional<Ticks> Deadline) {
  std::optional<Ticks> Until;
  for (WaitSource *Source : WaitSources) {
    std::optional<uint64_t> SourceUntil = Source->SpinUntil();
    // Keeps the latest time. With sources asking for 500 and 800 and a timer due at 600, Until
    // becomes 800 here and is then cut to 600 below.
    if (SourceUntil && (!Until || *SourceUntil > *Until)) {
      Until = SourceUntil;
    }
  }
  if (!Until || Fds.empty()) {
    return false;
  }
  // A timer due earlier ends the spin: its notify may be what the caller
  // waits for.
  if (Deadline && *Deadline < *Until) {
    Until = Deadline;
  }
  while (Time.Now() < *Until) {
    // A zero timeout makes poll return at once. On success the revents stay in Fds, where Idle's
    // Deliver reads them.
    if (poll(Fds.data(), Fds.size(), 0) > 0) {
      return true;
    }
  }
  return false;
}

// Tries the cheapest progress first and returns as soon as something ran, so the caller can look
// at its own condition again before any waiting starts.
bool Firmware::Idle() {
  if (Events->CurrentTpl() >= TPL_HIGH_LEVEL) {
    return true; // interrupts are off: nothing to wait for here
  }
  if (Settings.dispatch_deferred_on_idle && Events->CurrentTpl() <= TPL_CALLBACK &&
      Deferred->Dispatch() != 0) {
    StuckIdles = 0;
    return true;
  }
  // When a timer fired, the wait sources are left for the next call.
  if (Events->ProcessTimers() || ServeWaitSources()) {
    StuckIdles = 0;
    return true;
  }

  std::vector<pollfd> Fds;
  // A source's descriptors run from its first index to the next source's. If three sources add 2,
  // 0 and 1 descriptors, the starts are 0, 2 and 2; the second range is empty and therefore never
  // ready.
  std::vector<std::pair<WaitSource *, size_t>> Owners; // source, first index
  for (WaitSource *Source : WaitSources) {
    Owners.emplace_back(Source, Fds.size());
    Source->CollectFds(Fds);
  }
  auto Deliver = [&]() {
    std::vector<WaitSource *> Live = WaitSources;
    for (size_t I = 0; I < Owners.size(); ++I) {
      size_t First = Owners[I].second;
      size_t End = I + 1 < Owners.size() ? Owners[I + 1].second : Fds.size();
      bool Ready = std::any_of(Fds.begin() + First, Fds.begin() + End,
                               [](const pollfd &P) { return P.revents != 0; });
      // The live list is searched again for each source, since the OnReady of an earlier one may
      // have removed it.
      if (Ready &&
          std::find(WaitSources.begin(), WaitSources.end(), Owners[I].first) != WaitSources.end()) {
        Owners[I].first->OnReady(std::span<const pollfd>(Fds.data() + First, End - First));
      }
    }
  };
  std::optional<Ticks> Deadline = Events->NextDeadline();

  if (!Time.IsVirtual()) {
    int TimeoutMs = kLongestIdleSleepMs;
    if (Deadline) {
      Ticks Now = Time.Now();
      Ticks Left = *Deadline > Now ? *Deadline - Now : 0;
      // Rounds up to whole milliseconds: 2.3 ms left waits 3. Rounding down would give a timeout
      // of 0 just before the deadline and turn the wait into a busy loop. An overdue timer gives
      // 0, and a distant one is capped.
      TimeoutMs = static_cast<int>(std::min<Ticks>(
          (Left + kTicksPerMillisecond - 1) / kTicksPerMillisecond, kLongestIdleSleepMs));
    }
    // A successful spin skips the second poll, which would otherwise sleep.
    if (SpinForAnswer(Fds, Deadline) || poll(Fds.data(), Fds.size(), TimeoutMs) > 0) {
      Deliver();
    }
    // A timer may have come due during the sleep or the delivery.
    Events->ProcessTimers();
    return true;
  }

  // Descriptors that are ready now go before the clock jump, so data that has already arrived is
  // handled before a timeout can fire.
  if (!Fds.empty() && poll(Fds.data(), Fds.size(), 0) > 0) {
    Deliver();
    StuckIdles = 0;
    return true;
  }
  if (Deadline) {
    Events->AdvanceTo(*Deadline);
    StuckIdles = 0;
    return true;
  }
  if (!Fds.empty()) {
    if (poll(Fds.data(), Fds.size(), kVirtualDescriptorWaitMs) > 0) {
      Deliver();
    }
    // Counts neither as progress nor as a stuck call: a peer may still answer, so StuckIdles is
    // left as it is.
    return true;
  }
  // With a limit of 3, two fruitless calls in a row return false and the third aborts. Progress in
  // between starts the count again.
  if (Settings.stuck_idle_limit != 0 && ++StuckIdles >= Settings.stuck_idle_limit) {
    std::fprintf(
        stderr,
        "tessaro host: the virtual clock is stuck: the firmware is waiting with no timer armed, "
        "no wait source with work and no descriptor to watch\n");
    std::abort();
  }
  return false;
}

// ---- faults -----------------------------------------------------------------

void Firmware::RecordFault(std::string Description) {
  FaultList.push_back(std::move(Description));
}

void Firmware::RecordTplFault(const char *Service, EFI_TPL Max) {
  RecordFault(std::string(Service) + " called at TPL " + std::to_string(Events->CurrentTpl()) +
              "; UEFI allows it up to TPL " + std::to_string(Max));
}

// ---- shutdown ---------------------------------------------------------------

void Firmware::AtShutdown(std::function<void()> Action) {
  ShutdownActions.push_back(std::move(Action));
}

void Firmware::Shutdown() {
  if (ShutDown) {
    return;
  }
  // Set before the actions run, so an action that calls Shutdown itself returns at once instead of
  // starting a second pass.
  ShutDown = true;
  while (!ShutdownActions.empty()) {
    // Moved out and popped before the call, because an action may register another one and make
    // the vector reallocate. The new action then runs next in this same loop.
    std::function<void()> Action = std::move(ShutdownActions.back());
    ShutdownActions.pop_back();
    Action();
  }
}

// Reads without clearing anything, so it can be called repeatedly. The destructor prints only when
// the text is not empty.
std::string Firmware::Report() const {
  std::string Text = PoolMemory.LeakReport() + PoolMemory.ErrorReport();
  for (const std::string &Fault : FaultList) {
    Text += "fault: " + Fault + "\n";
  }
  if (size_t Pending = Deferred->Pending(); Pending != 0) {
    Text += std::to_string(Pending) + " deferred call(s) queued and never run\n";
  }
  return Text;
}

} // namespace tessaro::host
