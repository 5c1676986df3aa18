// Every modal question, message box, file, font or secondary dialog that the
// main window (and the settings dialog) asks goes through this interface, so
// tests answer them by script and the whole workflow runs headless.
//
// All functions run on the window's thread.
#pragma once

#include "ops/Binarize.h"
#include "ops/EReader.h"
#include "ops/LevelsParams.h"
#include "session/Questions.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <array>

class QWidget;

// The text font: face name (a leading "@" asks for the vertical variant),
// style bits (1 bold, 2 italic, 4 underline, 8 strike-out) and size in points.
struct TFontChoice {
    QString name;
    int style = 0;
    int pointSize = 10;
    friend bool operator==(const TFontChoice&, const TFontChoice&) = default;
};

struct TResizeRequest {
    int srcWidth = 0, srcHeight = 0;   // the page's size
    int lastWidth = 0, lastHeight = 0; // ResizeSize
    bool keepAspect = true;
};
struct TResizeAnswer {
    int width = 0, height = 0;
    bool keepAspect = true;
};

// The e-reader export: the screen (a profile key, or empty for the size
// typed), method, padding and 16 grays.
struct TEReaderChoice {
    QString profile;
    TEReaderParams params;
};

// The export of pages into one book ("書き出し…"): the pages saved in this
// run or a folder's pages, into one CBZ, EPUB, PDF or TIFF file.
struct TExportChoice {
    int savedPages = 0;    // in: how many pages this run has saved
    bool fromSaved = true; // the saved pages; else the folder's pages
    QString folder;        // the folder whose pages go in
    QString output;        // the book's file (.cbz, .epub, .pdf, .tif)
    QString title;         // empty: the file's name without its extension
    bool rtl = false;      // the book reads right to left
};

class TPrompter
{
public:
    virtual ~TPrompter() = default;

    // A message box; buttons is a combination of TMsgButtons.  Closing the box
    // without a button answers Cancel (or OK when there is no Cancel, No when
    // the buttons are Yes and No).
    virtual TModalResult Message(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                 const QString& caption = QString()) = 0;

    // The same, placed so that it does not cover the screen point avoid
    // (a question about something drawn there).  By default a plain Message.
    virtual TModalResult MessageAwayFrom(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                         QPoint /*avoid*/)
    {
        return Message(parent, kind, text, buttons);
    }

    // The open dialog (several files); preview adds a picture preview pane.
    // Returns the chosen files, empty when cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const QString& startDir, const QString& filter, bool preview) = 0;

    // The save dialog.  filterIndex is 1-based, in and out.  Empty when cancelled.
    virtual QString SaveFile(QWidget* parent, const QString& startName, const QString& filter, int& filterIndex) = 0;

    // The font dialog, starting from font; false when cancelled.
    virtual bool ChooseFont(QWidget* parent, TFontChoice& font) = 0;

    // The levels dialog over the page's histogram; params in and out; false on Cancel.
    virtual bool ShowLevels(QWidget* parent, const std::array<int, 256>& counts, int peak, TLevelsParams& params) = 0;

    // The resize dialog; false when not confirmed.
    virtual bool RunResize(QWidget* parent, const TResizeRequest& request, TResizeAnswer& answer) = 0;

    // The borderless text entry box at a screen position.  text is the preset
    // in and the confirmed text out; empty when the box was closed without
    // confirming (Escape).  multiLine: Enter starts a new line.
    virtual void InputString(QWidget* parent, QPoint screenPos, bool multiLine, QString& text) = 0;

    // The settings dialog (modal); it writes the settings itself.
    virtual void ShowSettings(QWidget* parent) = 0;

    // The folder selection dialog; empty when cancelled.
    virtual QString SelectFolder(QWidget* parent, const QString& startFolder) = 0;

    // The batch dialog: picks or edits a recipe.  text (the recipe) and path
    // (its file, empty when none) in and out; false when cancelled.  Only a
    // recipe that parses is confirmed.  Prompters without the dialog cancel.
    virtual bool EditRecipe(QWidget* parent, QString& text, QString& path)
    {
        (void)parent, (void)text, (void)path;
        return false;
    }
    // The batch dialog with what it says about the run: which pages it
    // takes, whether the page on screen may be taken too (and whether it
    // was chosen), and the page's levels as a recipe line to add.  By
    // default the recipe alone is asked for.
    struct TBatchRequest {
        QString text, path; // the recipe, in and out
        QString pages;      // which pages the batch takes, as the dialog says it
        bool canTakeCurrent = false;
        bool takeCurrent = false; // out: the page on screen is run too
        QString levelsLine;       // "levels W B G MODE" with the numbers the page's levels hold
    };
    virtual bool EditBatch(QWidget* parent, TBatchRequest& request)
    {
        return EditRecipe(parent, request.text, request.path);
    }
    // The e-reader export dialog over the page (colourKind 0 gray, 1 colour);
    // choice in and out; false when not confirmed.  Prompters without the
    // dialog answer as if it were cancelled.
    virtual bool RunEReader(QWidget* parent, const TVelDIB& page, int colourKind, TEReaderChoice& choice)
    {
        (void)parent;
        (void)page;
        (void)colourKind;
        (void)choice;
        return false;
    }
    // The export dialog; choice in and out; false when not confirmed.
    // Prompters without the dialog answer as if it were cancelled.
    virtual bool RunExport(QWidget* parent, TExportChoice& choice)
    {
        (void)parent, (void)choice;
        return false;
    }
    // A whole number from min to max, asked with a caption and a label;
    // value in and out; false when cancelled (by default: cancelled).
    virtual bool AskNumber(QWidget* parent, const QString& caption, const QString& label, int min, int max, int& value)
    {
        (void)parent, (void)caption, (void)label, (void)min, (void)max, (void)value;
        return false;
    }
    // The black-and-white dialog over the page; options in and out; false
    // when not confirmed.  Prompters without the dialog answer as if it were
    // cancelled.
    virtual bool RunBinarize(QWidget* parent, const TVelDIB& page, TBinarizeOptions& options)
    {
        (void)parent, (void)page, (void)options;
        return false;
    }
};
