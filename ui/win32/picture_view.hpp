// The control that shows a run's picture: paints the marks, lines and texts drawPicture gave,
// double-buffered with GDI, and names the mark under the mouse in a tooltip. It decides nothing
// of the picture's own: places, colours and titles all come with the picture.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>

#include "core/run/picture.hpp"

namespace drelvik::win32 {

// The view's window class, registered by registerPictureView. A new view shows the background
// only.
inline constexpr wchar_t kPictureViewClass[] = L"TImage";
void registerPictureView();

// Shows `picture` from the view's top-left corner; none: the background only.
void showPicture(HWND view, std::optional<Picture> picture);
// What the view shows now, or nullptr.
const Picture* shownPicture(HWND view);
// The font the view writes the shown picture's texts in, or nullptr without a picture.
HFONT pictureFont(HWND view);
// The view's tooltip control, which has one tool: the whole view, its text asked for by
// TTN_GETDISPINFOW whenever the mark under the mouse changes.
HWND pictureTooltip(HWND view);

// The mark whose title a hover at `point` (picture pixels) shows: the topmost mark there that
// has a title, or nullptr. Swatches and empty space have none.
const PictureMark* markAt(const Picture& picture, POINT point);

// Whether the system has fonts of `family` (the window's own font is chosen by it too).
bool systemHasFontFamily(const std::wstring& family);

// `picture` painted into `dc`, over `area` filled with the background.
void paintPicture(HDC dc, const Picture& picture, const RECT& area, HFONT font);

}  // namespace drelvik::win32
