// drelvik-cli's entry point.
#include <iostream>

#include "cli/cli_app.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return drelvik::runCli(argc, argv, std::cout, std::cerr);
}
