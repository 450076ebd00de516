// UTF-8 inside the program, UTF-16 at the Windows calls: the two conversions, for the
// file layer, the command line and the window alike.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace drelvik {

// The system's own converter does the work, so a name reads here exactly as the
// system reads it: an empty text gives an empty one, a terminating NUL is neither
// needed nor added, and a malformed sequence becomes U+FFFD rather than an error.
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view text);

}  // namespace drelvik

#endif
