// Font faces for text on pages and in the dialogs.  Apart from the canvas so
// that the dialogs, which only need a face, do not include the drawing code.
#pragma once

#include <QString>

// Resolves a font face for this machine: Windows names such as "ＭＳ 明朝" or
// "ＭＳ Ｐゴシック" that are not installed map to the closest installed Japanese
// family (mincho for 明朝, gothic for ゴシック).  A leading "@" is ignored here.
QString ResolveFontFamily(const QString& name);
