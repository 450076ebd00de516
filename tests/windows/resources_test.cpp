// The window's Windows resources, linked into this test program: icon sizes, manifest, version.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tests/windows/windows_support.hpp"

namespace drelvik {
namespace {

// The null module means the running program itself. The view points into its loaded image, so
// nothing is freed; a resource that is not found gives an empty view.
std::string_view resourceBytes(const wchar_t* name, const wchar_t* type) {
  const HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(nullptr, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

TEST(WindowResources, IconComesInTheFourSizesTheShellAsksFor) {
  // A group icon directory: 6 bytes of header, then 14 bytes per image (width first, 0 = 256).
  const std::string_view group =
      resourceBytes(L"IDI_DRELVIK", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  // Bytes 4 and 5 are read next, and an empty view from a failed lookup must stop here.
  ASSERT_GE(group.size(), 6U);
  // char may be signed, so each byte goes through uint8_t to keep values from 128 up positive.
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(group[at]); };
  // The image count is little-endian. Four images, for example, need 6 + 14 * 4 = 62 bytes, and
  // the exact size check keeps the loop below inside the view.
  const std::size_t count = byte(4) | static_cast<std::size_t>(byte(5)) << 8U;
  ASSERT_EQ(group.size(), 6 + 14 * count);
  // A set, so several images of one width, such as different colour depths, count once.
  std::set<int> widths;
  for (std::size_t i = 0; i < count; ++i)
    widths.insert(byte(6 + 14 * i) == 0 ? 256 : byte(6 + 14 * i));
  EXPECT_EQ(widths, (std::set<int>{16, 32, 48, 256}));

  // LoadImageW can scale another image to the size asked for, so this shows that the icon loads;
  // the widths above show which sizes are really there.
  for (const int size : {16, 32, 48, 256}) {
    SCOPED_TRACE(size);
    const HANDLE icon =
        LoadImageW(GetModuleHandleW(nullptr), L"IDI_DRELVIK", IMAGE_ICON, size, size, 0);
    ASSERT_NE(icon, nullptr) << GetLastError();
    // Loaded without LR_SHARED, the icon belongs to the caller and has to be destroyed.
    DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST(WindowResources, ManifestAsksForCommonControls6Utf8AndPerMonitorDpi) {
  // A missing manifest gives an empty string, on which each search below fails.
  const std::string manifest(
      resourceBytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */));
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);
  // A manifest version has four parts and the project's has two: 1.2 would appear as 1.2.0.0.
  EXPECT_NE(manifest.find(std::string(R"(name="Drelvik.Drelvik" version=")") +
                          DRELVIK_EXPECTED_VERSION + R"(.0.0")"),
            std::string::npos)
      << "the project's version";
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  // The loader read it: narrow Windows calls speak UTF-8 in this process.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(WindowResources, VersionBlockCarriesTheProjectsVersion) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0U);
  DWORD ignored = 0;
  // The size is 0 when the program has no version resource, which leaves the block empty.
  std::string block(GetFileVersionInfoSizeW(self, &ignored), '\0');
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, static_cast<DWORD>(block.size()), block.data()));
  for (const wchar_t* key : {L"\\StringFileInfo\\040904b0\\ProductVersion",
                             L"\\StringFileInfo\\040904b0\\FileVersion"}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // On success value points into block, which must therefore outlive it; the assertion stops the
    // test before a null value is read.
    ASSERT_TRUE(VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(testing::utf8(std::wstring(value)), DRELVIK_EXPECTED_VERSION);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The fixed block holds the version as numbers, major in the high word and minor in the low:
  // 0x00010002 reads as 1.2.
  EXPECT_EQ(std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                std::to_string(LOWORD(fixed->dwProductVersionMS)),
            DRELVIK_EXPECTED_VERSION);
}

}  // namespace
}  // namespace drelvik
