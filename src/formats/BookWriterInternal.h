// The container writers behind TBookWriter::Open.
#pragma once

#include "formats/BookWriter.h"

#include <memory>
#include <string>

std::unique_ptr<TBookWriter> MakeCbzWriter(const QString& path, const TBookOptions& options);
std::unique_ptr<TBookWriter> MakeEpubWriter(const QString& path, const TBookOptions& options);
std::unique_ptr<TBookWriter> MakePdfWriter(const QString& path, const TBookOptions& options);
std::unique_ptr<TBookWriter> MakeTiffWriter(const QString& path, const TBookOptions& options);

// Text for XML: the five entities escaped, control characters dropped,
// bytes of a name that are not UTF-8 shown as U+FFFD.
std::string XmlEscaped(const QString& text);
