// drelvik's entry point: the window.
#include "ui/app_start.hpp"

int main(int argc, char** argv) { return drelvik::runDrelvik(argc, argv); }
