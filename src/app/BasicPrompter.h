// TBasicPrompter: plain Qt message boxes and file dialogs, used by the program
// only while the dialogs layer's prompter is not built in.  The levels, resize
// and settings dialogs answer Cancel here.
#pragma once

#include "dialogs/Prompter.h"

class TBasicPrompter : public TPrompter {
public:
    TModalResult Message(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                         const QString& caption = QString()) override;
    QStringList OpenFiles(QWidget* parent, const QString& startDir, const QString& filter, bool preview) override;
    QString SaveFile(QWidget* parent, const QString& startName, const QString& filter, int& filterIndex) override;
    bool ChooseFont(QWidget* parent, TFontChoice& font) override;
    bool ShowLevels(QWidget* parent, const std::array<int, 256>& counts, int peak, TLevelsParams& params) override;
    bool RunResize(QWidget* parent, const TResizeRequest& request, TResizeAnswer& answer) override;
    void InputString(QWidget* parent, QPoint screenPos, bool multiLine, QString& text) override;
    void ShowSettings(QWidget* parent) override;
    QString SelectFolder(QWidget* parent, const QString& startFolder) override;
};
