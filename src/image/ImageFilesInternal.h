// Helpers shared by the codec units of the image layer.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The whole file in memory.  Throws std::runtime_error with the system's text
// when it cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const QString& path);

// The size rule of the JPEG reader, exposed for tests: throws when a picture
// of width x height may not be decoded from a file of fileSize bytes.
void CheckJpegDeclaredSize(std::int64_t width, std::int64_t height, std::size_t fileSize);
