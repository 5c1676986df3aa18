// Shared helpers of the window tests: a window in a temporary program folder
// answered by a RecordingPrompter, page files written with the program's own
// writers, and pointer events that also place the cursor (the move and
// release handlers read the cursor themselves).
#pragma once

#include "RecordingPrompter.h"
#include "app/PageView.h"
#include "app/PointerModes.h"
#include "app/TForm1.h"
#include "image/ImageFiles.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

// Readable test output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline TVelDIB SolidPage(int w, int h, TColor c)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = page.MutableScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = std::uint8_t(BlueOf(c));
            row[3 * x + 1] = std::uint8_t(GreenOf(c));
            row[3 * x + 2] = std::uint8_t(RedOf(c));
        }
    }
    return page;
}

// A window whose program folder is a fresh temporary folder.
class WindowTest : public ::testing::Test
{
protected:
    QTemporaryDir base;
    QTemporaryDir scans;
    RecordingPrompter prompter;
    std::unique_ptr<TForm1> form;

    QString Base(const QString& name) const { return base.filePath(name); }
    QString Scan(const QString& name) const { return scans.filePath(name); }
    void Setting(const char* key, const QString& value)
    {
        WriteSetting(Base(QStringLiteral("korvane.ini")), QString::fromLatin1(key), value);
    }
    QString ReadIni(const char* key)
    {
        return ReadSetting(Base(QStringLiteral("korvane.ini")), QString::fromLatin1(key));
    }

    // Writes a page file; the extension chooses the writer (BMP for anything else).
    QString WriteScan(const QString& name, const TVelDIB& page, bool gray = true)
    {
        const QString path = Scan(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString ext = QFileInfo(path).suffix().toLower();
        TVelDIB copy(page);
        if (ext == QLatin1String("png"))
            WritePngFile(copy, path, 1, gray);
        else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
            WriteJpegFile(copy, path, 90, gray);
        else
            copy.SaveToFile(path);
        return path;
    }
    QString WriteGrayScan(const QString& name, int w = 40, int h = 30, int level = 200)
    {
        return WriteScan(name, SolidPage(w, h, GrayColor(level)));
    }

    template <class Form = TForm1> Form& Open(const QString& argument = QString())
    {
        auto f = std::make_unique<Form>(prompter, base.path(), argument);
        Form& ref = *f;
        form = std::move(f);
        form->show();
        form->activateWindow();
        (void)QTest::qWaitForWindowActive(form.get(), 1000);
        // The start-up's work after the showing (the pages named at start).
        (void)QTest::qWaitFor([&] { return ref.StartupDone() || ref.Ending(); }, 5000);
        return ref;
    }

    void TearDown() override
    {
        if (form) {
            form->Session().Modified = false;
            form->close();
            form.reset();
        }
    }

    template <class T> T* Find(const char* name) const { return form->findChild<T*>(QString::fromLatin1(name)); }
    void Click(const char* button)
    {
        QPushButton* b = Find<QPushButton>(button);
        ASSERT_NE(b, nullptr) << button;
        ASSERT_TRUE(b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Pointer on the page view, in view pixels.
    void SetCursor(QPoint view) { QCursor::setPos(form->View()->mapToGlobal(view)); }
    void Press(QPoint view, Qt::MouseButton b = Qt::LeftButton)
    {
        SetCursor(view);
        QTest::mousePress(form->View(), b, Qt::NoModifier, view);
    }
    void Move(QPoint view, Qt::MouseButtons held = Qt::LeftButton)
    {
        SetCursor(view);
        QMouseEvent ev(QEvent::MouseMove, QPointF(view), QPointF(form->View()->mapToGlobal(view)), Qt::NoButton, held,
                       Qt::NoModifier);
        QApplication::sendEvent(form->View(), &ev);
    }
    void Release(QPoint view, Qt::MouseButton b = Qt::LeftButton)
    {
        SetCursor(view);
        QTest::mouseRelease(form->View(), b, Qt::NoModifier, view);
    }
    void Drag(QPoint from, QPoint to)
    {
        Press(from);
        Move(from + (to - from) / 2);
        Move(to);
        Release(to);
    }
};
