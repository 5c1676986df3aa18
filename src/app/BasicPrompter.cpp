/*
 * Answers the prompter's requests with Qt's stock dialogs. Message turns the mb flags into
 * standard buttons and the clicked button back into a modal result. SaveFile keeps the caller's
 * filter index 1-based. ChooseFont packs the font's styles into bits. The levels, resize and
 * settings requests open nothing and report no choice.
 */
#include "app/BasicPrompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>

TModalResult TBasicPrompter::Message(QWidget* parent, TMsgKind kind, const QString& text, int buttons,
                                     const QString& caption)
{
    QMessageBox box(parent);
    box.setText(text);
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    switch (kind) {
    case TMsgKind::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case TMsgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    case TMsgKind::Plain: break;
    }
    QMessageBox::StandardButtons sb;
    if (buttons & mbOK) sb |= QMessageBox::Ok;
    if (buttons & mbYes) sb |= QMessageBox::Yes;
    if (buttons & mbNo) sb |= QMessageBox::No;
    if (buttons & mbCancel) sb |= QMessageBox::Cancel;
    box.setStandardButtons(sb);
    // When exec returns no standard button, for example after the box is closed some other way,
    // the answer falls back to Cancel, then No, then OK, depending on which buttons were offered.
    switch (box.exec()) {
    case QMessageBox::Ok: return TModalResult::OK;
    case QMessageBox::Yes: return TModalResult::Yes;
    case QMessageBox::No: return TModalResult::No;
    case QMessageBox::Cancel: return TModalResult::Cancel;
    default:
        if (buttons & mbCancel) return TModalResult::Cancel;
        if (buttons & mbNo) return TModalResult::No;
        return TModalResult::OK;
    }
}

// The preview flag is ignored, since Qt's dialog has no preview here.
QStringList TBasicPrompter::OpenFiles(QWidget* parent, const QString& startDir, const QString& filter, bool)
{
    return QFileDialog::getOpenFileNames(parent, QString(), startDir, filter);
}

QString TBasicPrompter::SaveFile(QWidget* parent, const QString& startName, const QString& filter, int& filterIndex)
{
    const QStringList filters = filter.split(QStringLiteral(";;"));
    // filterIndex is 1-based; value() gives an empty string for 0 or an index past the end, so no
    // filter is preselected.
    QString selected = filters.value(filterIndex - 1);
    const QString name = QFileDialog::getSaveFileName(parent, QString(), startName, filter, &selected);
    // With "A (*.a);;B (*.b)" and B chosen, i is 1 and filterIndex becomes 2; an unmatched
    // selection leaves it unchanged.
    const int i = int(filters.indexOf(selected));
    if (i >= 0)
        filterIndex = i + 1;
    return name;
}

bool TBasicPrompter::ChooseFont(QWidget* parent, TFontChoice& font)
{
    bool ok = false;
    QFont f(font.name, font.pointSize);
    f = QFontDialog::getFont(&ok, f, parent);
    if (ok) {
        font.name = f.family();
        font.pointSize = f.pointSize();
        // Bold is 1, italic 2, underline 4 and strike-out 8, so bold italic gives 3; the incoming
        // style is not applied to the dialog's start font.
        font.style = (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0);
    }
    return ok;
}

// Returning false makes callers treat these dialogs as cancelled.
bool TBasicPrompter::ShowLevels(QWidget*, const std::array<int, 256>&, int, TLevelsParams&) { return false; }
bool TBasicPrompter::RunResize(QWidget*, const TResizeRequest&, TResizeAnswer&) { return false; }

void TBasicPrompter::InputString(QWidget* parent, QPoint, bool, QString& text)
{
    bool ok = false;
    const QString t = QInputDialog::getMultiLineText(parent, QString(), QString(), text, &ok);
    // Cancelling clears the text rather than keeping the old value.
    text = ok ? t : QString();
}

void TBasicPrompter::ShowSettings(QWidget*) {}

QString TBasicPrompter::SelectFolder(QWidget* parent, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(parent, QString(), startFolder);
}
