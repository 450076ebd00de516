// Path pieces: folder part, file-name part, extension and base name of a path string.
#pragma once

#include <string>
#include <string_view>

namespace drelvik {

// Posix: '/' separates folders. Windows: '\', '/' and the drive colon ':'.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

struct PathPieces {
  std::string folder;     // up to and including the last separator
  std::string fileName;   // everything behind it
  std::string extension;  // file name's tail from its last '.', dot included; may be empty
  std::string baseName;   // file name without its extension
};

// Paths are UTF-8 here; no byte of a multi-byte character can be taken for a
// separator or a dot.
PathPieces splitPath(std::string_view path, PathStyle style = kNativePathStyle);

struct LoaderOutputPaths {
  std::string prologue;
  std::string payload;
};

// The two files a loader split writes, beside the output path:
// <folder><base>_PROLOGUE<ext> and <folder><base>_PAYLOAD<ext>.
LoaderOutputPaths loaderOutputPaths(std::string_view outputPath,
                                    PathStyle style = kNativePathStyle);

}  // namespace drelvik
