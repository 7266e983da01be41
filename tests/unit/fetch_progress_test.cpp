// The progress bar's text and the body writer of tessaro-fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "output.h"
#include "progress.h"
#include "support/scratch_dir.h"

namespace {

using tessaro::fetch::FormatBytes;
using tessaro::fetch::FormatDuration;
using tessaro::fetch::FormatRate;
using tessaro::fetch::ProgressLine;

TEST(FetchProgress, Sizes) {
  const struct {
    std::uint64_t bytes;
    const char *text;
  } cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {64ull << 20, "64.0 MiB"},
      {(5ull << 30) / 4, "1.25 GiB"}, {3ull << 40, "3.00 TiB"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(FormatRate(2.5 * 1024 * 1024), "2.5 MiB/s");
  EXPECT_EQ(FormatRate(-1), "--");
}

TEST(FetchProgress, Durations) {
  const struct {
    double seconds;
    const char *text;
  } cases[] = {
      {0, "0:00"}, {7.4, "0:07"}, {59.6, "1:00"}, {754, "12:34"}, {3723, "1:02:03"}, {-1, "--:--"}, {1e9, "--:--"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(FetchProgress, Lines) {
  const std::uint64_t mib = 1 << 20;
  EXPECT_EQ(ProgressLine(16 * mib, 64 * mib, 2.0, 8), " 16.0 MiB / 64.0 MiB   25% [##......]  8.0 MiB/s  0:06 left");
  EXPECT_EQ(ProgressLine(64 * mib, 64 * mib, 4.0, 8), " 64.0 MiB / 64.0 MiB  100% [########]  16.0 MiB/s  0:00 left");
  EXPECT_EQ(ProgressLine(0, 0, 0.5, 4), " 0 B / 0 B  100% [####]  0 B/s  0:00 left");
  EXPECT_EQ(ProgressLine(0, 10, 0.0, 4), " 0 B / 10 B    0% [....]  --  --:-- left");
  EXPECT_EQ(ProgressLine(3 * mib, std::nullopt, 1.5), " 3.0 MiB  2.0 MiB/s  0:02");
}

TEST(FetchOutput, BufferedWritesKeepOrderAndBytes) {
  const tessaro::testing::ScratchDir scratch("fetch-output");
  const std::filesystem::path file = scratch / "out";
  std::string expected;
  {
    tessaro::fetch::FileSink sink(file.string());
    ASSERT_TRUE(sink.Open());
    // Small pieces that fill the buffer, one larger than it, small again.
    for (std::size_t size : {std::size_t{100}, tessaro::fetch::FileSink::kBufferSize - 50, std::size_t{200},
                             tessaro::fetch::FileSink::kBufferSize + 3, std::size_t{1}}) {
      std::string piece(size, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(sink.Write(reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size()));
      expected += piece;
    }
    ASSERT_TRUE(sink.Finish());
  }
  const std::string written = tessaro::testing::ReadFileBytes(file);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);

  tessaro::fetch::FileSink nowhere("/nonexistent-directory/tessaro/out");
  EXPECT_TRUE(nowhere.Room().empty());
  EXPECT_FALSE(nowhere.Open());
  EXPECT_FALSE(nowhere.Error().empty());
}

// Bytes received into the sink's room are written from there: in place for
// a Content-Length body, moved over the gaps a chunked body leaves, and in
// order with bytes handed in from elsewhere; the room is never smaller than
// the minimum, however full the buffer gets.
TEST(FetchOutput, BytesReceivedIntoTheRoomKeepOrderAndBytes) {
  using tessaro::fetch::FileSink;
  const tessaro::testing::ScratchDir scratch("fetch-room");
  const std::filesystem::path file = scratch / "out";
  std::string expected;
  {
    FileSink sink(file.string());
    ASSERT_TRUE(sink.Open());
    char letter = 'a';
    for (int round = 0; round < 40; ++round, letter = letter == 'z' ? 'a' : letter + 1) {
      std::span<std::uint8_t> room = sink.Room();
      ASSERT_GE(room.size(), FileSink::kMinimumRoom);
      const std::size_t size = 16384 + round;
      // Odd rounds: a chunk line ahead of the data, as in a chunked body.
      const std::size_t gap = round % 2 == 1 ? 7 : 0;
      std::memset(room.data(), 'x', gap);
      std::memset(room.data() + gap, letter, size);
      ASSERT_TRUE(sink.Write(room.data() + gap, size));
      expected.append(size, letter);
      if (round % 5 == 0) {
        const std::string aside(100, '#');
        ASSERT_TRUE(sink.Write(reinterpret_cast<const std::uint8_t *>(aside.data()), aside.size()));
        expected += aside;
      }
    }
    ASSERT_TRUE(sink.Finish());
  }
  const std::string written = tessaro::testing::ReadFileBytes(file);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

}  // namespace
