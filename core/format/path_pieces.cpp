// Path pieces of a path string, by the rules of one platform.
#include "core/format/path_pieces.hpp"

namespace drelvik {

// Cuts a path at its last separator, then cuts the name behind it at its last dot, and builds the
// loader's two output paths from those pieces. With no separator the folder is empty.
PathPieces splitPath(std::string_view path, PathStyle style) {
  const std::string_view separators = style == PathStyle::Windows ? "\\/:" : "/";
  const std::size_t lastSeparator = path.find_last_of(separators);
  const std::size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;

  PathPieces pieces;
  pieces.folder = path.substr(0, nameStart);
  pieces.fileName = path.substr(nameStart);
  const std::size_t dot = pieces.fileName.rfind('.');
  // Only the name is searched, so "a.b/c" has no extension, while ".cfg" is all extension with an
  // empty base.
  if (dot != std::string::npos) {
    pieces.extension = pieces.fileName.substr(dot);
    pieces.baseName = pieces.fileName.substr(0, dot);
  } else {
    pieces.baseName = pieces.fileName;
  }
  return pieces;
}

LoaderOutputPaths loaderOutputPaths(std::string_view outputPath, PathStyle style) {
  const PathPieces pieces = splitPath(outputPath, style);
  const std::string stem = pieces.folder + pieces.baseName;
  // "out/fw.bin" gives "out/fw_PROLOGUE.bin" and "out/fw_PAYLOAD.bin".
  return {stem + "_PROLOGUE" + pieces.extension, stem + "_PAYLOAD" + pieces.extension};
}

}  // namespace drelvik
