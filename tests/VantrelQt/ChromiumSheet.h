// Headless Chromium screenshots of several pages taken in one browser start:
// the pages are laid out one below the other, each in a frame of its own
// size, on one sheet, and cut apart again.
#pragma once

#include <functional>
#include <string>

class QImage;

namespace mrvtest {

// Adds a page to the sheet; call before the first ChromiumShot.
bool AddChromiumPage(const std::string& name, int width, int height, std::function<std::string()> html);
// The page's pixels as RGB bytes, rows top-down; empty when Chromium failed.
// The first call shoots every page added so far.
const std::string& ChromiumShot(const std::string& name);

// The largest difference of one colour channel's mean over blocks of
// block x block pixels between an RGB32 image and RGB bytes; where it is.
int WorstBlockDifference(const QImage& ours, const std::string& theirs, int block, std::string& where);

} // namespace mrvtest
