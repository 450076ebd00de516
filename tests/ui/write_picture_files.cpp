// Writes the files the picture is shown with (damaged.mbn, sparse.mbn, wrapping.mbn) into a
// folder, for the screenshots of the window's picture.
//
//   write_picture_files FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/support/picture_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const drelvik::testing::PictureFile& file : drelvik::testing::pictureFiles()) {
    std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "cannot write " << (folder / file.name).string() << '\n';
      return 1;
    }
  }
  return 0;
}
