// The PNG of a picture painted by cairo on an image surface: its pixels as
// PNG rows, deflated (libdeflate for a small picture, zlib in bands on
// several threads for a large one), in the chunks libpng writes.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vesko::pictures {

// Memory kept from one picture to the next: a chart's pixels and rows are
// megabytes, which the allocator would otherwise hand back to the system
// each time, to be faulted in page by page again for the next.
struct KeptBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    unsigned char* At(size_t least) {
        if (size < least) {
            bytes.reset();
            bytes.reset(new unsigned char[least]);
            size = least;
        }
        return bytes.get();
    }
};

// How many bands the rows of an image of `width` x `height` pixels are
// deflated in: 1 for a small one, more (each of about a quarter of a megabyte of rows,
// at most kMostBands) for a large one. Told by the size alone, so that a
// picture's bytes are the same on every machine.
constexpr int kMostBands = 32;
int PngBandsFor(int width, int height, bool alpha);

// Runs work(0) ... work(count - 1) on up to `count` threads, the caller's
// among them, and returns when every one has returned; work(i) is taken up
// by a thread no later than work(i + 1). The helper threads are kept from one call to the
// next (a chart's bands would otherwise cost the making and unmapping of a
// thread each). `work` must not throw.
void RunInBands(int count, const std::function<void(int)>& work);

// How the rows of an image still being painted are stored: `paint`, if set,
// runs on one of the threads while the bands are stored (taken up before any
// band waits), and each band's rows [first, last) are stored once
// `ready(first, last)` has returned true on the band's thread (false: they
// cannot be painted, and the PNG is not made). Neither may throw.
struct RowsPainted {
    std::function<void()> paint;
    std::function<bool(int first, int last)> ready;
};

// The PNG of `image` (RGB24 stored as RGB, ARGB32 as RGBA with the alpha
// divided out), its rows deflated in `bands` pieces (0: PngBandsFor), as
// `painted` says they are ready. The caller marks the image dirty after a
// painting this way. Throws std::runtime_error when it cannot be made.
std::string PngOfImage(cairo_surface_t* image, int bands = 0, const RowsPainted& painted = {});

}  // namespace vesko::pictures
