// What either window takes from a drag: one file, never a folder, and never as a move.
// Standard library only, for the Qt window and the Win32 one alike.
#pragma once

#include <cstddef>
#include <optional>

namespace drelvik {

enum class DropAction { Copy, Link };

// A drop only names the file: the source is never told that it was moved, which would let a
// file manager delete it. Copy where offered, else link; nothing for a move alone.
inline std::optional<DropAction> harmlessDropAction(bool copyOffered, bool linkOffered) {
  if (copyOffered) return DropAction::Copy;
  if (linkOffered) return DropAction::Link;
  return std::nullopt;
}

// A drag is welcome when it names exactly one local file, and that is no folder.
inline bool takesDroppedNames(std::size_t localNames, std::size_t otherNames, bool folder) {
  return localNames == 1 && otherNames == 0 && !folder;
}

}  // namespace drelvik
