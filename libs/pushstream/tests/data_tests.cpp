// Expected byte strings were worked out independently with Python's struct module
// (struct.pack('>H', 0xaabb), struct.pack('>d', 0.12345678), ...).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_debug_alloc.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(const ps_data* d) { return Bytes(d->bytes, d->bytes + d->size); }

// Each growth adds 10240 bytes: 6 + 30000 = 30006 bytes do not fit in 10245 + 10240 = 20485, but
// they do fit in 10245 + 2 * 10240 = 30725, so exactly two more steps are taken.
TEST(PsData, CapacityGrowsInFixedSteps) {
  ps_data* d = ps_data_alloc(0);
  EXPECT_EQ(d->capacity, 10240u);
  // ps_data_free takes the pointer's address and sets the caller's pointer to null, which the next
  // line checks.
  ps_data_free(&d);
  EXPECT_EQ(d, nullptr);

  d = ps_data_alloc(5);
  const uint8_t six[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ps_data_write_bytes(&d, six, 6), 0);
  EXPECT_EQ(d->capacity, 10245u);
  EXPECT_EQ(contents(d), Bytes(six, six + 6));

  // Many small appends across several growth steps keep every byte in order.
  Bytes expected(six, six + 6);
  for (uint32_t i = 0; i < 30000; ++i) {
    // The cast keeps i * 7 modulo 256, so the bytes keep changing and a misplaced copy across a
    // growth step would show up in the comparison.
    ASSERT_EQ(ps_data_writer.write_uint8(&d, static_cast<uint8_t>(i * 7)), 0);
    expected.push_back(static_cast<uint8_t>(i * 7));
  }
  EXPECT_EQ(d->capacity, 10245u + 2 * 10240u);
  // After a run of appends the position sits at the end, so every later write appends rather than
  // overwrites.
  EXPECT_EQ(d->position, d->size);
  EXPECT_EQ(contents(d), expected);
  ps_data_free(&d);

  ps_data* fresh = nullptr;  // a missing buffer is created by the first write
  ASSERT_EQ(ps_data_writer.write_uint16(&fresh, 0x0102), 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(contents(fresh), (Bytes{0x01, 0x02}));
  ps_data_free(&fresh);
  // A null address for the pointer, which is different from a null pointer, is rejected with -1
  // instead of allocating.
  EXPECT_EQ(ps_data_write_bytes(nullptr, six, 6), -1);
}

TEST(PsData, WritesBigEndianAndReadsBack) {
  ps_data* d = ps_data_alloc(0);
  ps_data_writer.write_uint8(&d, 0xaa);
  ps_data_writer.write_uint16(&d, 0xaabb);
  // The top byte 0x11 is dropped: 0x11abcdef is written as ab cd ef.
  ps_data_writer.write_uint24(&d, 0x11abcdef);  // only the low 24 bits
  ps_data_writer.write_uint32(&d, 0x12345678);
  ps_data_writer.write_uint64(&d, 0x12345678aabbccddULL);
  ps_data_writer.write_double(&d, 0.12345678);
  ps_data_writer.write_zero_bytes(&d, 3);
  const uint8_t tail[] = {9, 8, 7};
  ps_data_writer.write_bytes(&d, tail, 3);
  const Bytes expected = {0xaa,                                            // u8
                          0xaa, 0xbb,                                      // u16
                          0xab, 0xcd, 0xef,                                // u24
                          0x12, 0x34, 0x56, 0x78,                          // u32
                          0x12, 0x34, 0x56, 0x78, 0xaa, 0xbb, 0xcc, 0xdd,  // u64
                          0x3f, 0xbf, 0x9a, 0xdd, 0x10, 0x91, 0xc8, 0x95,  // double 0.12345678
                          0x00, 0x00, 0x00,                                // zero bytes
                          0x09, 0x08, 0x07};
  EXPECT_EQ(contents(d), expected);

  // reset_pos only rewinds the position, so remain_count is size minus position: 1 + 2 + 3 + 4 + 8
  // + 8 + 3 + 3 = 32.
  ps_data_reader.reset_pos(d);
  EXPECT_EQ(ps_data_reader.remain_count(d), expected.size());
  EXPECT_EQ(ps_data_reader.read_uint8(d), 0xaa);
  EXPECT_EQ(ps_data_reader.read_uint16(d), 0xaabb);
  EXPECT_EQ(ps_data_reader.read_uint24(d), 0xabcdefu);
  EXPECT_EQ(ps_data_reader.read_uint32(d), 0x12345678u);
  EXPECT_EQ(ps_data_reader.read_uint64(d), 0x12345678aabbccddULL);
  // Exact equality is valid here because the eight written bytes are read back unchanged.
  EXPECT_EQ(ps_data_reader.read_double(d), 0.12345678);
  EXPECT_EQ(ps_data_reader.skip_bytes(d, 3), 0);
  uint8_t* raw = nullptr;
  // read_bytes hands back a new buffer through raw, which the caller must release with
  // ps_debug_free.
  ASSERT_EQ(ps_data_reader.read_bytes(d, &raw, 3), 0);
  EXPECT_EQ(Bytes(raw, raw + 3), Bytes(tail, tail + 3));
  ps_debug_free(raw);
  EXPECT_EQ(ps_data_reader.remain_count(d), 0u);
  ps_data_free(&d);
}

// Widths 1, 2, 4 and 8 put the length before the text as a big-endian field of that many bytes.
// Widths 3 and 0 write no prefix at all.
TEST(PsData, StringsCarryALengthFieldOfTheGivenWidth) {
  const struct {
    uint32_t width;
    Bytes prefix;
  } cases[] = {
      {1, {0x0a}}, {2, {0x00, 0x0a}}, {3, {}}, {4, {0x00, 0x00, 0x00, 0x0a}}, {8, {0, 0, 0, 0, 0, 0, 0, 0x0a}}, {0, {}},
  };
  // "onMetaData" is 10 characters, so every prefix ends in 0x0a.
  const std::string text = "onMetaData";
  for (const auto& c : cases) {
    ps_data* d = nullptr;
    ASSERT_EQ(ps_data_writer.write_string(&d, text.c_str(), c.width), 0);
    Bytes expected = c.prefix;
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(contents(d), expected) << "width " << c.width;

    ps_data_reader.reset_pos(d);
    // The prefix is skipped so that read_string reads only the 10 text bytes. It returns a
    // null-terminated copy that the caller frees.
    ps_data_reader.skip_bytes(d, static_cast<uint32_t>(c.prefix.size()));
    char* back = nullptr;
    ASSERT_EQ(ps_data_reader.read_string(d, &back, 10), 0);
    EXPECT_STREQ(back, "onMetaData");
    ps_debug_free(back);
    ps_data_free(&d);
  }
  // A length that does not fit its field is refused rather than cut.
  ps_data* d = nullptr;
  testing::internal::CaptureStdout();
  // 256 is one more than a single byte can hold, so width 1 refuses the length.
  EXPECT_EQ(ps_data_writer.write_string(&d, std::string(256, 'x').c_str(), 1), -1);
  testing::internal::GetCapturedStdout();
  // The failed write either never created the buffer or left it empty.
  EXPECT_TRUE(d == nullptr || d->size == 0);
  ps_data_free(&d);
}

TEST(PsData, ResetCopyAndOverwrite) {
  ps_data* d = ps_data_alloc(0);
  ps_data_writer.write_uint32(&d, 0x01020304);
  ps_data_reader.reset_pos(d);
  ps_data_reset(&d);  // position 0: nothing happens
  EXPECT_EQ(contents(d), (Bytes{1, 2, 3, 4}));

  ps_data_reader.read_uint16(d);  // read halfway
  // The copy is taken after two of the four bytes have been read. The next lines show that the
  // copy's position is 4, its end, and not the source's 2.
  ps_data* copy = ps_data_copy(d);
  EXPECT_EQ(contents(copy), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(copy->position, 4u);
  EXPECT_EQ(copy->capacity, d->capacity);
  EXPECT_EQ(ps_data_copy(nullptr), nullptr);

  // A write at the position truncates what lay behind it.
  ps_data_writer.write_uint8(&d, 0xff);
  // The source is at position 2: the write cuts the size to 2 and then appends, which gives 1, 2,
  // 0xff.
  EXPECT_EQ(contents(d), (Bytes{1, 2, 0xff}));

  // The same holds when the write has to grow the storage first.
  ps_data* full = ps_data_alloc(4);
  ps_data_writer.write_uint32(&full, 0x01020304);
  ps_data_reader.reset_pos(full);
  ps_data_reader.read_uint16(full);
  ps_data_writer.write_uint32(&full, 0xaabbccdd);
  // Two bytes are kept below the position and four new ones follow, so six bytes remain and the
  // position ends at their end.
  EXPECT_EQ(contents(full), (Bytes{1, 2, 0xaa, 0xbb, 0xcc, 0xdd}));
  EXPECT_EQ(full->position, 6u);
  ps_data_free(&full);

  // With a non-zero position, reset clears the size and the position and also zeroes the stored
  // bytes, which the next lines check.
  ps_data_reset(&d);
  EXPECT_EQ(d->size, 0u);
  EXPECT_EQ(d->position, 0u);
  EXPECT_EQ(d->bytes[0], 0);
  EXPECT_EQ(d->bytes[2], 0);
  ps_data_free(&copy);
  ps_data_free(&d);
}

// Only writer and reader calls are counted. write_uint16 adds 2 and write_string with width 2 adds
// 2 + 3, giving 7.
TEST(PsData, RecordSizeCountsMovedBytes) {
  ps_data* d = nullptr;
  ps_data_writer.start_record_size();
  ps_data_writer.write_uint16(&d, 1);
  ps_data_writer.write_string(&d, "abc", 2);  // 2 + 3
  ps_data_write_bytes(&d, "zz", 2);           // direct writes are not counted
  EXPECT_EQ(ps_data_writer.record_size(), 7u);

  testing::internal::CaptureStdout();
  // The reader and the writer share one measurement, so the reader sees the writer's 7 and a
  // second start is refused.
  ps_data_reader.start_record_size();  // already measuring: keeps its count
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] record size is already in use!!\n");
  EXPECT_EQ(ps_data_reader.record_size(), 7u);

  ps_data_reader.reset_pos(d);
  ps_data_reader.remain_count(d);
  ps_data_reader.read_uint32(d);
  ps_data_reader.skip_bytes(d, 1);
  // reset_pos and remain_count move nothing. read_uint32 adds 4 and skip_bytes adds 1: 7 + 4 + 1 =
  // 12.
  EXPECT_EQ(ps_data_reader.record_size(), 12u);
  ps_data_reader.end_record_size();
  EXPECT_EQ(ps_data_reader.record_size(), 0u);
  ps_data_writer.write_uint8(&d, 1);
  // Once the measurement has ended, writes are no longer counted.
  EXPECT_EQ(ps_data_reader.record_size(), 0u);
  ps_data_free(&d);
}

TEST(PsData, ReadsPastTheEndMoveNothing) {
  ps_data* d = nullptr;
  ps_data_writer.write_uint16(&d, 0xbeef);
  ps_data_reader.reset_pos(d);
  ps_data_reader.read_uint8(d);  // one byte left

  testing::internal::CaptureStdout();
  // Only one byte is left, so each wider read fails, returns zero and leaves the position alone.
  EXPECT_EQ(ps_data_reader.read_uint16(d), 0);
  EXPECT_EQ(ps_data_reader.read_uint24(d), 0u);
  EXPECT_EQ(ps_data_reader.read_uint32(d), 0u);
  EXPECT_EQ(ps_data_reader.read_uint64(d), 0u);
  EXPECT_EQ(ps_data_reader.read_double(d), 0.0);
  // A non-null dummy value lets the test see that a failed read sets the output pointer to null.
  char* s = reinterpret_cast<char*>(1);
  EXPECT_EQ(ps_data_reader.read_string(d, &s, 2), -1);
  EXPECT_EQ(s, nullptr);
  uint8_t* b = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(ps_data_reader.read_bytes(d, &b, 0xffffffffu), -1);  // no n + 1 wrap either
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ps_data_reader.skip_bytes(d, 2), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[E] "), std::string::npos);
  // Because none of the failed reads advanced, the last byte 0xef can still be read.
  EXPECT_EQ(d->position, 1u);
  EXPECT_EQ(ps_data_reader.read_uint8(d), 0xef);

  // A position beyond the size leaves nothing to read instead of a wrapped count.
  d->position = d->size + 5;
  EXPECT_EQ(ps_data_reader.remain_count(d), 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_data_reader.read_uint8(d), 0);
  testing::internal::GetCapturedStdout();
  ps_data_free(&d);
}

TEST(PsData, SizesThatWouldPassFourGigabytesAreRefused) {
  // A record that claims to be nearly 4 GiB long over a small real storage: a write whose end
  // wraps 32 bits must be refused before anything is copied or reallocated.
  uint8_t storage[16] = {};
  // Size and position both sit at 0xfffffff0. Adding the 32 payload bytes gives 0x100000010, which
  // wraps to 0x10 in 32 bits.
  ps_data fake{0xfffffff0u, 0xffffffffu, 0xfffffff0u, storage};
  ps_data* p = &fake;
  const uint8_t payload[32] = {0x55};
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_data_write_bytes(&p, payload, sizeof(payload)), -1);
  EXPECT_EQ(ps_data_writer.write_zero_bytes(&p, 0x20), -1);
  EXPECT_EQ(ps_data_writer.write_bytes(&p, payload, 0xffffffffu), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[E] "), std::string::npos);
  // The pointer was not replaced, so no reallocation took place, and size, position and storage
  // are unchanged.
  EXPECT_EQ(p, &fake);
  EXPECT_EQ(fake.size, 0xfffffff0u);
  EXPECT_EQ(fake.position, 0xfffffff0u);
  EXPECT_EQ(storage[0], 0);
}

}  // namespace
