#pragma once

// Reads the screen and image files. Stateless; every function runs on the calling thread (captures talk to X
// over the thread's own connection) and may run on several threads at once.
//
// Coordinates are X root pixels, one pixel per point: a position inside a captured image plus the region's
// origin is a global position. Failures are MacroError with the fixed texts; file-system errors of the bounded
// read and the atomic write pass through, X faults of the read itself are X11-layer runtime errors, and a
// requested stop ends a capture with Cancelled.

#include "desktop/Geometry.h"
#include "desktop/PixelBuffer.h"

#include <filesystem>
#include <stop_token>

namespace Keyloom::ScreenImages {

// The pixels of `region` (global root pixels; sizes are rounded up to whole pixels, so 0.5 × 0.5 gives 1 × 1;
// a negative width or height reaches left or up from x or y), which must lie within one display. The program's own
// windows (OwnWindows) that overlap the region are unmapped for the read and mapped again, so they never appear in the
// image.
PixelBuffer capture(Rect region, std::stop_token stop = {});

// Writes the image as a PNG file, atomically (the folder is created when missing; the file is owner-only).
void save(const PixelBuffer& image, const std::filesystem::path& file);

// Reads and decodes an image file of any format the image reader knows (at most 32 MiB; its pixel size is read
// and checked before anything is decoded).
PixelBuffer load(const std::filesystem::path& file);

} // namespace Keyloom::ScreenImages
