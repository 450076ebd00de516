// Where an ELF file's tables go, and where ELF32's 4 GiB of offsets end.
#include "core/layout/elf_image.hpp"

#include <gtest/gtest.h>

namespace drelvik {
namespace {

TEST(ElfImage, TablesFollowTheImageUpToWhatElf32Reaches) {
  // The 52-byte header and 10 bytes of data, aligned to 4: 3 program headers,
  // the names (11 bytes of head, 14 a run), then 5 section headers.
  const auto small = elfTablesFor(10, 3);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->programHeaders, 64U);
  EXPECT_EQ(small->names, 64U + 3 * 32);
  EXPECT_EQ(small->namesSize, 11U + 3 * 14);
  EXPECT_EQ(small->sectionHeaders, (small->names + small->namesSize + 3) / 4 * 4);
  EXPECT_EQ(small->end, small->sectionHeaders + 5 * 40);

  // An image without runs keeps room for its one unused program header.
  const auto empty = elfTablesFor(0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->programHeaders, 52U);
  EXPECT_EQ(empty->names, 52U + 32);

  // The most data an image holds with as many runs as still fit, and one run more.
  const std::uint64_t room = 0xFFFFFFFFU - (52 + kMaxImageSize + 1) - 11 - 3 - 80;
  const std::uint64_t most = room / (32 + 14 + 40);
  EXPECT_TRUE(elfTablesFor(kMaxImageSize, most).has_value());
  EXPECT_FALSE(elfTablesFor(kMaxImageSize, most + 1).has_value());
}

}  // namespace
}  // namespace drelvik
