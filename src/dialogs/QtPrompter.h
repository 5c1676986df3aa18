// TQtPrompter: the prompter with real Qt windows.  Message boxes, the open and
// save dialogs, the font dialog, and the program's own dialogs, one instance
// of each, created at the first question (after start-up has written the
// settings defaults, which the settings dialog reads when it is created) or
// all at once by CreateDialogs.  The prompter is the only owner of its
// dialogs: they have no parent widget, so nothing else deletes them.
// Window thread only.
#pragma once

#include "dialogs/Prompter.h"

#include <QString>
#include <memory>

class QFont;
class TFrm_InputString;
class TFrm_ImgOpt;
class TFrm_FolderSel;
class TFrm_BrCorrect;
class TFrm_SizeInp;
class TFrm_Batch;
class TFrm_EReader;
class TFrm_Export;
class TFrm_Binarize;

class TQtPrompter : public TPrompter
{
public:
    // settingsPath: the settings file the settings dialog reads and writes.
    explicit TQtPrompter(QString settingsPath);
    ~TQtPrompter() override;

    TModalResult Message(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                         const QString& caption = QString()) override;
    TModalResult MessageAwayFrom(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                 QPoint avoid) override;
    QStringList OpenFiles(QWidget* parent, const QString& startDir, const QString& filter, bool preview) override;
    QString SaveFile(QWidget* parent, const QString& startName, const QString& filter, int& filterIndex) override;
    bool ChooseFont(QWidget* parent, TFontChoice& font) override;
    bool ShowLevels(QWidget* parent, const std::array<int, 256>& counts, int peak, TLevelsParams& params) override;
    bool RunResize(QWidget* parent, const TResizeRequest& request, TResizeAnswer& answer) override;
    void InputString(QWidget* parent, QPoint screenPos, bool multiLine, QString& text) override;
    void ShowSettings(QWidget* parent) override;
    QString SelectFolder(QWidget* parent, const QString& startFolder) override;
    bool EditRecipe(QWidget* parent, QString& text, QString& path) override;
    bool EditBatch(QWidget* parent, TBatchRequest& request) override;
    bool RunEReader(QWidget* parent, const TVelDIB& page, int colourKind, TEReaderChoice& choice) override;
    bool RunExport(QWidget* parent, TExportChoice& choice) override;
    bool AskNumber(QWidget* parent, const QString& caption, const QString& label, int min, int max,
                   int& value) override;
    bool RunBinarize(QWidget* parent, const TVelDIB& page, TBinarizeOptions& options) override;

    // Creates the five dialogs in the program's order (text entry box,
    // settings, folder selection, levels, resize) when not yet done.
    void CreateDialogs();
    // The settings dialog, e.g. to connect its TextFontChanged signal.
    TFrm_ImgOpt& SettingsDialog();

    // Filters come as "text (*.a *.b);;text (*.c)" or as "text|*.a;*.b|text|*.c".
    static QStringList FilterList(const QString& filter);
    // The Qt font for a text font choice (the face resolved for this machine).
    static QFont ToQFont(const TFontChoice& font);

private:
    TModalResult ShowMessage(QWidget* parent, TMsgKind kind, const QString& text, int buttons, const QString& caption,
                             const QPoint* avoid);
    QString settingsPath_;
    std::unique_ptr<TFrm_InputString> inputString_;
    std::unique_ptr<TFrm_ImgOpt> imgOpt_;
    std::unique_ptr<TFrm_FolderSel> folderSel_;
    std::unique_ptr<TFrm_BrCorrect> brCorrect_;
    std::unique_ptr<TFrm_SizeInp> sizeInp_;
    std::unique_ptr<TFrm_Batch> batch_;       // made at its first use, after the program's five
    std::unique_ptr<TFrm_EReader> eReader_;   // made at its first use
    std::unique_ptr<TFrm_Export> export_;     // made at its first use
    std::unique_ptr<TFrm_Binarize> binarize_; // made at its first use
};
