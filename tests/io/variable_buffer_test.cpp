/*
 * Checks a buffer that keeps its first 65536 bytes in memory and writes any further bytes to a
 * spill file made under TMPDIR. Bytes go in through Append and come back through Read, ReadAll or
 * ReadAllText, starting at a read position that can be moved. Reset empties the buffer but keeps
 * the spill file. The cases cover the exact memory-to-file boundary, the spill file's mode and its
 * lack of a name, reads that cross the boundary, edge inputs, and an Append that fails because no
 * file can be made.
 */
#include "io/variable_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "support/tls_test_server.h"

using orvane::io::ASVariableBuffer;

namespace {

// Byte i is (i*7 + seed) mod 256, so a chunk read from the wrong offset shows up in the
// comparisons; a different seed shifts the whole pattern.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
  return v;
}

}  // namespace

TEST(VariableBuffer, MemoryFileBoundary) {
  ASVariableBuffer exact;
  const auto a = Pattern(65536);
  ASSERT_TRUE(exact.Append(a.data(), 65536));
  // Exactly 65536 bytes stays in memory: reaching the limit itself does not spill.
  EXPECT_FALSE(exact.HasSpillFile());
  EXPECT_EQ(exact.Remaining(), 65536);

  ASVariableBuffer over;
  const auto b = Pattern(65537);
  ASSERT_TRUE(over.Append(b.data(), 65537));
  ASSERT_TRUE(over.HasSpillFile());
  // With 65537 bytes only the last byte goes to the file, and memory holds the first 65536.
  EXPECT_EQ(over.SpillFileSize(), 1);
  EXPECT_EQ(over.ReadAll(), b);
}

TEST(VariableBuffer, SpillFileIsPrivateAndLeavesNoNameBehind) {
  // The temporary folder of this test holds no "TVK" file while the buffer spills: the file
  // lost its name as soon as it was made, so a killed process leaves nothing behind.
  orvane::test::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because the pointer getenv returns may be overwritten by the setenv below.
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  {
    ASVariableBuffer buf;
    const auto data = Pattern(70000);
    ASSERT_TRUE(buf.Append(data.data(), 70000));
    ASSERT_TRUE(buf.HasSpillFile());
    // Owner read and write only.
    EXPECT_EQ(buf.SpillFileMode(), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 0);
    EXPECT_EQ(buf.ReadAll(), data);
  }
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(VariableBuffer, ReadAcrossMemoryIntoFile) {
  ASVariableBuffer buf;
  const auto data = Pattern(70000, 3);
  // Appended in pieces that straddle the boundary.
  ASSERT_TRUE(buf.Append(data.data(), 65000));
  ASSERT_TRUE(buf.Append(data.data() + 65000, 5000));
  // 65500 lies in memory, so this 100-byte read takes 36 bytes from memory (up to 65536) and 64
  // from the file.
  buf.SetReadPosition(65500);
  std::uint8_t out[100];
  EXPECT_EQ(buf.Read(out, 100), 100);
  EXPECT_TRUE(std::equal(out, out + 100, data.begin() + 65500));
  EXPECT_EQ(buf.ReadPosition(), 65600);
  // Entirely in the file.
  EXPECT_EQ(buf.Read(out, 100), 100);
  EXPECT_TRUE(std::equal(out, out + 100, data.begin() + 65600));
  buf.SetReadPosition(0);
  EXPECT_EQ(buf.ReadAll(), data);
}

TEST(VariableBuffer, ReadEdgesAndReset) {
  ASVariableBuffer buf;
  std::uint8_t out[16];
  EXPECT_EQ(buf.Read(out, 16), 0);
  // A zero length or a null destination is an error (-1), unlike an empty buffer, which reads 0.
  EXPECT_EQ(buf.Read(out, 0), -1);
  EXPECT_EQ(buf.Read(nullptr, 4), -1);
  // A null source or a zero length is accepted and appends nothing.
  EXPECT_TRUE(buf.Append(nullptr, 5));
  EXPECT_TRUE(buf.Append("abc", 0));
  EXPECT_EQ(buf.Length(), 0);

  const auto big = Pattern(100000);
  ASSERT_TRUE(buf.Append(big.data(), 100000));
  // Reset drops the data and the read position but keeps the spill file, truncated to size 0.
  buf.Reset();
  EXPECT_EQ(buf.Remaining(), 0);
  EXPECT_TRUE(buf.HasSpillFile());
  EXPECT_EQ(buf.SpillFileSize(), 0);
  ASSERT_TRUE(buf.Append("0123456789", 10));
  EXPECT_EQ(buf.ReadAllText(), "0123456789");
  // Filling up again after a reset puts the file part at the file's start.
  buf.Reset();
  ASSERT_TRUE(buf.Append(big.data(), 100000));
  // 100000 − 65536 = 34464 bytes go to the file, written from its start.
  EXPECT_EQ(buf.SpillFileSize(), 100000 - 65536);
  EXPECT_EQ(buf.ReadAll(), big);
}

TEST(VariableBuffer, FailedSpillLosesTheWholeAppendAndSaysSo) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  // A folder that does not exist, so the spill file cannot be created.
  setenv("TMPDIR", "/nonexistent/orvane-no-such-dir", 1);
  ASVariableBuffer buf;
  const auto data = Pattern(65000);
  ASSERT_TRUE(buf.Append(data.data(), 65000));
  const auto more = Pattern(1000, 9);
  // 65000 + 1000 crosses 65536, so a spill is needed; it fails and none of the 1000 bytes are
  // kept, not even the 536 that would have fit in memory.
  EXPECT_FALSE(buf.Append(more.data(), 1000));
  EXPECT_NE(buf.LastSpillError(), 0);
  EXPECT_EQ(buf.Length(), 65000);
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Once the folder is usable again, appends go on with nothing stray in between.
  ASSERT_TRUE(buf.Append(more.data(), 1000));
  auto all = buf.ReadAll();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 66000u);
  // The compared range begins at offset 65000: its first 536 bytes come from memory and the rest
  // from the file.
  EXPECT_TRUE(std::equal(more.begin(), more.end(), all->begin() + 65000));
}
