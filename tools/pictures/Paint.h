// Painting a layout with cairo and pango, into SVG, PNG or PDF: the same
// drawing code for the three.
#pragma once

#include <string>

#include "tools/pictures/Layout.h"

namespace vesko::pictures {

enum class Format { Svg, Png, Pdf };

// The format that a file name's extension asks for (.svg, .png, .pdf, in
// any case). Throws std::runtime_error naming the file otherwise.
Format FormatOfPath(const std::string& path);

// The bytes of the picture. Throws std::runtime_error when cairo fails.
std::string Render(const Layout& layout, Format format);

// Writes the picture to `path` (replacing it whole: written beside it and
// renamed). Throws std::runtime_error naming the file and the problem.
void WritePicture(const Layout& layout, Format format, const std::string& path);

}  // namespace vesko::pictures
