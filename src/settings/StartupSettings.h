// The typed values the program takes from the settings file, and start-up's
// work on that file.  A stored value that is not a number reads as the key's
// default; a number outside what the dialogs can produce is clipped to their
// range, so no later division or table look-up ever sees an odd value:
//   WhiteLimit, BlackLimit  0..255; a black limit above the white one is
//                           lowered to it (what the levels dialog itself does
//                           when its white slider passes the black one);
//                           equal limits stay: they are a plain threshold
//   Ganma                   10..300 (the gamma spin edit's range)
//   Soft, Sharp             1..100 (the sliders)
//   BgColor 0..2, RdMethod 0..2 (the radio groups)
//   PngOpt 0..9, JpgOpt 1..100
//   Resize_X, Resize_Y      1..99999 (five digits in the resize dialog)
//   TrimW, TrimH            taken as they stand, negative included, within
//                           +-kMaxTrimExtent so that 5 + value cannot overflow
//   Font                    its default when empty
//   Style                   its four bits (1 bold, 2 italic, 4 underline, 8 strike-out)
//   Size                    1..1000 points
#pragma once

#include "image/Geometry.h"
#include "ops/LevelsParams.h"
#include "settings/Settings.h"

#include <QString>

constexpr int kMaxTrimExtent = 1 << 24;

struct TResizeMemory {
    int width = 1200;
    int height = 1697;
    bool keepAspect = true;
    friend bool operator==(const TResizeMemory&, const TResizeMemory&) = default;
};

struct TTextFontSetting {
    QString name;
    int style = 0; // bit set: 1 bold, 2 italic, 4 underline, 8 strike-out
    int size = 10; // points
    friend bool operator==(const TTextFontSetting&, const TTextFontSetting&) = default;
};

// The keys ApplySettings reads (at start and after the settings dialog).
struct TAppliedSettings {
    bool autoTrim = false;   // "AuTrim"
    bool passYellow = false; // "PassYellow"
    bool preview = true;     // "Preview"
    QString saveDir;         // "SaveDir"
    bool saveDef = true;     // "SaveDef"
    bool autoLoad = true;    // "AutoLoad"
    bool autoRd = false;     // "AutoRd"
    bool confRot = true;     // "ConfRot"
    int soft = 50;           // "Soft"
    int sharp = 50;          // "Sharp"
    int bgColor = 1;         // "BgColor": 0 white, 1 black, 2 paint colour
    int rdMethod = 0;        // "RdMethod": 0 bilinear, 1 bicubic, 2 bicubic with contour clamp
    // "PreciseRot": the one-click and manual deskew turn by the exact angle.
    // Outside the key table: absent until the user first switches it.
    bool preciseRot = false;
    friend bool operator==(const TAppliedSettings&, const TAppliedSettings&) = default;
};

TLevelsParams ReadLevelsParams(const TSettingsFile& s);
// (5, 5, 5 + "TrimW", 5 + "TrimH").
TRect ReadTrimFrame(const TSettingsFile& s);
TResizeMemory ReadResizeMemory(const TSettingsFile& s);
TTextFontSetting ReadTextFont(const TSettingsFile& s);
TAppliedSettings ReadAppliedSettings(const TSettingsFile& s);
int ReadPngLevel(const TSettingsFile& s);    // "PngOpt"
int ReadJpegQuality(const TSettingsFile& s); // "JpgOpt"
// "PdfDpi": the resolution at which the queue renders PDF pages that are
// more than one image, 10..2400.  Outside the key table: absent (300) until
// the user first changes it.
constexpr int kDefaultPdfDpi = 300;
int ReadPdfDpi(const TSettingsFile& s);
// "png", "jpg" or "bmp": "CFile" for a colour page, "File" otherwise,
// lower-cased; anything but "jpg" and "bmp" means "png".
QString ReadSaveKind(const TSettingsFile& s, bool colourPage);

// What start-up reads from the settings for the main window.
struct TStartupState {
    TLevelsParams levels;
    TRect trimFrame;
    TResizeMemory resize;
    TTextFontSetting font;
    TAppliedSettings applied;
    bool settingsWritten = true; // false when the file could not be written
    QString problemNotice;       // the file cannot be read: say so (status bar)
    QString oddValuesNotice;     // values not taken as they stand: say so (status bar)
};

// The stored values that are read as something else (a number outside what
// the dialogs allow, text where a number belongs, a switch that is neither
// "ON" nor "OFF", an unknown save kind or gray-level mode), each as
// "key=value → value used"; "" when there are none.
QString OddSettingsNotice(const TSettingsFile& s);

// Start-up's work on the settings file: "Ver" := version when it differs (or
// the file is new), every key with an empty value := its default in table
// order; then reads the state above.
TStartupState RunSettingsStartup(TSettingsFile& s, const QString& version);
