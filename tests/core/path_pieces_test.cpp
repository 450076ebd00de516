// Path pieces and the loader's output names, by Windows and POSIX rules.
#include "core/format/path_pieces.hpp"

#include <gtest/gtest.h>

namespace drelvik {
namespace {

// Runs a table of paths through the splitter and the output namer and compares every piece with a
// hand-written result. Each row holds a path, the style whose rules apply and the five strings
// expected from it; the one test walks the rows in order. splitPath and loaderOutputPaths each get
// the raw path, so a fault in one shows without the other.
struct PathCase {
  const char* path;
  PathStyle style;
  // Keeps its closing separator, or the drive colon when there is none: "D:x.bin" gives "D:". It
  // is empty for a bare file name.
  const char* folder;
  // Starts with its dot and comes from the last dot of the file name alone: "fw.mbn.raw" gives
  // ".raw", while the dot in "C:\a.b\out" lies in the folder and gives "".
  const char* extension;
  const char* baseName;
  // The mark goes between base name and extension, so an empty path still gives "_PROLOGUE".
  const char* prologue;
  const char* payload;
};

TEST(PathPieces, SplitAndLoaderNames) {
  const PathCase cases[] = {
      {R"(C:\work\fw.mbn.raw)", PathStyle::Windows, R"(C:\work\)", ".raw", "fw.mbn",
       R"(C:\work\fw.mbn_PROLOGUE.raw)", R"(C:\work\fw.mbn_PAYLOAD.raw)"},
      {R"(C:\out\loader)", PathStyle::Windows, R"(C:\out\)", "", "loader",
       R"(C:\out\loader_PROLOGUE)", R"(C:\out\loader_PAYLOAD)"},
      {R"(C:\a.b\out)", PathStyle::Windows, R"(C:\a.b\)", "", "out", R"(C:\a.b\out_PROLOGUE)",
       R"(C:\a.b\out_PAYLOAD)"},
      {"D:x.bin", PathStyle::Windows, "D:", ".bin", "x", "D:x_PROLOGUE.bin", "D:x_PAYLOAD.bin"},
      {"C:/fw/main.mbn.raw", PathStyle::Windows, "C:/fw/", ".raw", "main.mbn",
       "C:/fw/main.mbn_PROLOGUE.raw", "C:/fw/main.mbn_PAYLOAD.raw"},
      {R"(C:\dir\)", PathStyle::Windows, R"(C:\dir\)", "", "", R"(C:\dir\_PROLOGUE)",
       R"(C:\dir\_PAYLOAD)"},
      {"E:", PathStyle::Windows, "E:", "", "", "E:_PROLOGUE", "E:_PAYLOAD"},
      {"", PathStyle::Windows, "", "", "", "_PROLOGUE", "_PAYLOAD"},
      {R"(C:\Tools\flash.raw.bin)", PathStyle::Windows, R"(C:\Tools\)", ".bin", "flash.raw",
       R"(C:\Tools\flash.raw_PROLOGUE.bin)", R"(C:\Tools\flash.raw_PAYLOAD.bin)"},
      {"/home/u/fw.mbn.raw", PathStyle::Posix, "/home/u/", ".raw", "fw.mbn",
       "/home/u/fw.mbn_PROLOGUE.raw", "/home/u/fw.mbn_PAYLOAD.raw"},
      {"/a.b/out", PathStyle::Posix, "/a.b/", "", "out", "/a.b/out_PROLOGUE", "/a.b/out_PAYLOAD"},
      {"loader.bin", PathStyle::Posix, "", ".bin", "loader", "loader_PROLOGUE.bin",
       "loader_PAYLOAD.bin"},
      {"/out/", PathStyle::Posix, "/out/", "", "", "/out/_PROLOGUE", "/out/_PAYLOAD"},
      // Backslash and colon are ordinary file-name characters on POSIX.
      {"/x/a\\b:c.bin", PathStyle::Posix, "/x/", ".bin", "a\\b:c", "/x/a\\b:c_PROLOGUE.bin",
       "/x/a\\b:c_PAYLOAD.bin"},
      // Multi-byte UTF-8 letters are never taken for separators or dots.
      {"/données/übung.bin", PathStyle::Posix, "/données/", ".bin", "übung",
       "/données/übung_PROLOGUE.bin", "/données/übung_PAYLOAD.bin"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    const PathPieces pieces = splitPath(c.path, c.style);
    EXPECT_EQ(pieces.folder, c.folder);
    EXPECT_EQ(pieces.extension, c.extension);
    EXPECT_EQ(pieces.baseName, c.baseName);
    // Needs no column of its own: the two parts must join up again without losing the dot.
    EXPECT_EQ(pieces.fileName, pieces.baseName + pieces.extension);
    const LoaderOutputPaths names = loaderOutputPaths(c.path, c.style);
    EXPECT_EQ(names.prologue, c.prologue);
    EXPECT_EQ(names.payload, c.payload);
  }
}

}  // namespace
}  // namespace drelvik
