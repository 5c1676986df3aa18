// The orientation a camera wrote into a JPEG file's EXIF data (the APP1
// segment): how the stored picture is to be turned or mirrored to be shown
// upright.  Reading a page never applies it; the page commands that turn a
// page by it ask for it here.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The orientation tag (0x0112) of the first image directory of the file's
// EXIF segment: 1 (upright) to 8, see OrientAsExif.  0 when the file cannot
// be read, is no JPEG, has no EXIF segment or orientation, or holds a value
// outside 1..8.  Reads at most the segments before the image data, each
// bounded by its own length; never throws.
int ReadExifOrientation(const QString& path);
// The same for a JPEG file held in memory.
int ExifOrientationOfJpeg(const std::uint8_t* data, std::size_t size);
