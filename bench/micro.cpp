// tessaro-micro: Google Benchmark runs of driver parts on the download path,
// each measured against memcpy of the same bytes in the same run, so the
// figure that matters is the ratio (how many memcpys of the data one pass of
// the part costs), not a machine-dependent rate.
//
//   tessaro-micro [--benchmark_* flags]
//
// The parts:
//   ParseBodyLength   message/ body parser over a Content-Length body, 16 KiB pieces
//   ParseBodyChunked  the same over chunked coding, 16 KiB chunks
//   PacketRecord      tls/ packet buffer: one received record's packets (header and
//                     body reserved, joined, copied out, released), over the host pool
//                     without poisoning, as tessaro-fetch runs it
//   RecordLayer       tls/ TlsReceivePlaintext (the response path's record read) over
//                     the host TCP on the in-memory fabric, with a null-cipher TLS
//                     protocol: a 16 KiB record from the peer to its plaintext
//   Memcpy            the peer: memcpy of 16 KiB
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/firmware.h"
#include "host/net/fabric.h"
#include "message/body_parser.h"
#include "support/base.h"
#include "support/fake_tls.h"
#include "support/transport_rig.h"
#include "tls/packet_buffer.h"
#include "tls/tls_record_io.h"

namespace {

constexpr size_t kPiece = 16384;

// One firmware for the whole process, booted before the first benchmark.
tessaro::host::Firmware *g_firmware = nullptr;

void BindTables() {
  gST = g_firmware->SystemTable();
  gBS = g_firmware->BootServices();
  gRT = g_firmware->RuntimeServices();
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

// ---- the peer ----

// The two buffers sit 64 bytes past a page apart: glibc's memcpy on some
// processors is many times slower when the destination lies just a few bytes
// past the source modulo 4096, and the peer should be memcpy at its usual speed.
void Memcpy(benchmark::State &state) {
  std::vector<uint8_t> space(3 * kPiece + 8192);
  uint8_t *from = space.data() + (4096 - reinterpret_cast<uintptr_t>(space.data()) % 4096);
  uint8_t *to = from + kPiece + 4096 + 64;
  std::vector<uint8_t> pattern = Pattern(kPiece);
  std::memcpy(from, pattern.data(), kPiece);
  for (auto _ : state) {
    std::memcpy(to, from, kPiece);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}
BENCHMARK(Memcpy);

// ---- message/: the body parser ----

EFI_STATUS EFIAPI CountBody(BodyEvent, const CHAR8 *, UINTN count, VOID *context) {
  *static_cast<uint64_t *>(context) += count;
  return EFI_SUCCESS;
}

MessageParser *NewParser(const char *name, const char *value, uint64_t *counter) {
  EFI_HTTP_HEADER header = {const_cast<CHAR8 *>(name), const_cast<CHAR8 *>(value)};
  MessageParser *parser = nullptr;
  if (CreateMessageParser(HttpMethodGet, HTTP_STATUS_200_OK, 1, &header, CountBody, counter, &parser) !=
      EFI_SUCCESS)
    return nullptr;
  return parser;
}

void ParseBodyLength(benchmark::State &state) {
  BindTables();
  uint64_t counted = 0;
  MessageParser *parser = NewParser("Content-Length", "1000000000000000", &counted);
  std::vector<uint8_t> piece = Pattern(kPiece);
  for (auto _ : state) {
    if (ParseBodyBytes(parser, kPiece, reinterpret_cast<const CHAR8 *>(piece.data())) != EFI_SUCCESS) {
      state.SkipWithError("ParseBodyBytes failed");
      break;
    }
  }
  benchmark::DoNotOptimize(counted);
  FreePoolBytes(parser);
  state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}
BENCHMARK(ParseBodyLength);

void ParseBodyChunked(benchmark::State &state) {
  BindTables();
  uint64_t counted = 0;
  MessageParser *parser = NewParser("Transfer-Encoding", "chunked", &counted);
  // A stream of 16 KiB chunks, walked in 16 KiB pieces that cut the chunk
  // lines at moving places.
  std::vector<uint8_t> data = Pattern(kPiece);
  std::string chunk = "4000\r\n" + std::string(data.begin(), data.end()) + "\r\n";
  std::string stream;
  while (stream.size() < 64 * kPiece) stream += chunk;
  const size_t period = chunk.size() * (stream.size() / chunk.size()) - kPiece;
  size_t offset = 0;
  for (auto _ : state) {
    if (ParseBodyBytes(parser, kPiece, stream.data() + offset) != EFI_SUCCESS) {
      state.SkipWithError("ParseBodyBytes failed");
      break;
    }
    offset += kPiece;
    if (offset > period) {
      // Back to the same position in a chunk, one period earlier.
      offset -= chunk.size() * ((offset / chunk.size()));
    }
  }
  benchmark::DoNotOptimize(counted);
  FreePoolBytes(parser);
  state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}
BENCHMARK(ParseBodyChunked);

// ---- tls/: the packet buffer, as TlsReceiveRecord and TlsReceiveData use it ----

PacketBuffer *Reserved(UINT32 size) {
  PacketBuffer *packet = PacketBufferAllocateBlock(size);
  if (packet != nullptr) PacketBufferReserveTail(packet, size);
  return packet;
}

void PacketRecord(benchmark::State &state) {
  BindTables();
  std::vector<uint8_t> wire = Pattern(kPiece + 5 + 16);
  const UINT32 body = kPiece + 16;
  for (auto _ : state) {
    auto *list = static_cast<ListEntry *>(AllocatePoolBytes(sizeof(ListEntry)));
    InitializeListHead(list);
    PacketBuffer *header = Reserved(5);
    std::memcpy(header->Windows[0].Head, wire.data(), 5);  // what TCP would deliver
    InsertTailList(list, &header->Link);
    PacketBuffer *payload = Reserved(body);
    std::memcpy(payload->Windows[0].Head, wire.data() + 5, body);
    InsertTailList(list, &payload->Link);
    PacketBuffer *joined = PacketBufferJoinList(list, list);
    auto *record = static_cast<UINT8 *>(AllocatePoolBytes(joined->TotalSize));
    PacketBufferCopyOut(joined, joined->TotalSize, record);
    PacketBufferRelease(joined);
    benchmark::DoNotOptimize(record);
    FreePoolBytes(record);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}
BENCHMARK(PacketRecord);

// ---- tls/: the record layer over host TCP and a null-cipher TLS ----

class Feeder : public tessaro::host::net::FabricPeer {
 public:
  explicit Feeder(tessaro::host::net::FabricConnection **slot) : slot_(slot) {}
  void OnOpen(tessaro::host::net::FabricConnection &connection) override { *slot_ = &connection; }

 private:
  tessaro::host::net::FabricConnection **slot_;
};

void RecordLayer(benchmark::State &state) {
  using tessaro::host::net::FabricAnswer;
  using tessaro::host::net::LinkAddress;
  BindTables();
  {
    tessaro::testing::TransportRig rig(*g_firmware);
    if (rig.Status() != EFI_SUCCESS) {
      state.SkipWithError(("rig: " + rig.Failure()).c_str());
      return;
    }
    const LinkAddress server = LinkAddress::V4(192, 0, 2, 10, 443);
    tessaro::host::net::FabricConnection *connection = nullptr;
    rig.fabric()->Listen(server, [&connection](const LinkAddress &) {
      return FabricAnswer::Accept(std::make_unique<Feeder>(&connection));
    });
    if (rig.Connect(server, rig.NewWrap()) != EFI_SUCCESS) {
      state.SkipWithError("connect failed");
      return;
    }
    tessaro::testing::FakeTls tls;
    tls.state = EfiTlsSessionDataTransferring;
    if (rig.UseTls(tls) != EFI_SUCCESS || connection == nullptr) {
      state.SkipWithError("no TLS or no peer");
      return;
    }
    std::vector<uint8_t> data = Pattern(kPiece);
    const std::string wire = tessaro::testing::TlsRecord(23, std::string(data.begin(), data.end()));
    for (auto _ : state) {
      connection->Send(wire);
      PlaintextPiece piece = {};
      if (TlsReceivePlaintext(rig.instance(), &piece, nullptr) != EFI_SUCCESS || piece.Length != kPiece) {
        state.SkipWithError("TlsReceivePlaintext failed");
        break;
      }
      FreePoolBytes(piece.Buffer);
      // The fake keeps every input for tests to look at; a benchmark must not.
      tls.processed.clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
  }
}
BENCHMARK(RecordLayer);

// Collects each run's bytes per second for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char **argv) {
  tessaro::host::FirmwareOptions options;
  options.virtual_clock = true;
  // The pool as tessaro-fetch runs it: the parts are measured on the
  // download path, not under the test suite's poisoning.
  options.pool_poisoning = false;
  tessaro::host::Firmware firmware(options);
  g_firmware = &firmware;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto peer = reporter.rates.find("Memcpy");
  if (peer == reporter.rates.end() || peer->second <= 0) return 0;
  std::printf("\n| part | GB/s | memcpy GB/s | cost in memcpys of the same bytes |\n|---|---:|---:|---:|\n");
  for (const auto &[name, rate] : reporter.rates) {
    if (name == "Memcpy" || rate <= 0) continue;
    std::printf("| %s | %.2f | %.2f | %.2f |\n", name.c_str(), rate / 1e9, peer->second / 1e9, peer->second / rate);
  }
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  return 0;
}
