// The black-and-white dialog: its after pane is the command's own result,
// cut where the user looks; moving the part costs no new work, changing the
// method makes the new result on a worker while the dialog goes on.
#include "dialogs/Frm_Binarize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <random>

namespace
{

// Grey paper with dark strokes and a screentone patch: the methods differ.
TVelDIB Page(int w, int h)
{
    TVelDIB page = TVelDIB::Blank(w, h, 24);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = 200 + int(rng() % 20) - x / 40;
            if ((y % 18) < 4 && (x / 7) % 4 != 3)
                v = 40 + int(rng() % 30);
            if (x > w / 2 && y > h / 2 && (x % 6) < 3 && (y % 6) < 3)
                v = 90;
            page.SetPixels(x, y, int(GrayColor(std::clamp(v, 0, 255))));
        }
    return page;
}

// The part of page at r (page pixels) as the pane shows it.
QImage Cut(const TVelDIB& page, const QRect& r)
{
    QImage out(r.width(), r.height(), QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const TColor c = TColor(page.GetPixels(r.left() + x, r.top() + y));
            out.setPixel(x, y, qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
        }
    return out;
}

struct BinarizeDialogTest : ::testing::Test {
    TFrm_Binarize dlg;
    QComboBox* method = dlg.findChild<QComboBox*>(QStringLiteral("cmb_Method"));
    QCheckBox* tones = dlg.findChild<QCheckBox*>(QStringLiteral("chk_KeepTones"));

    void SetUp() override
    {
        ASSERT_NE(method, nullptr);
        ASSERT_NE(tones, nullptr);
        EXPECT_EQ(tones->text(), QStringLiteral("トーンを残す"));
    }
    void WaitForPreview()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.PreviewPending(); }, 20000));
    }
    QRect Area(int w, int h) const
    {
        const QPoint c = dlg.AreaCentre();
        return QRect(c.x() - TFrm_Binarize::kPane / 2, c.y() - TFrm_Binarize::kPane / 2,
                     std::min(w, TFrm_Binarize::kPane), std::min(h, TFrm_Binarize::kPane));
    }
};

TEST_F(BinarizeDialogTest, TheAfterPaneIsTheCommandsResultWhereverItLooks)
{
    const TVelDIB page = Page(900, 700);
    dlg.Prepare(page, {TBinarizeMethod::Sauvola, false});
    EXPECT_EQ(method->currentIndex(), 2);
    EXPECT_TRUE(dlg.PreviewPending());
    EXPECT_TRUE(dlg.AfterImage().isNull());
    WaitForPreview();
    TVelDIB result = page;
    BinarizePage(result, {TBinarizeMethod::Sauvola, false});
    EXPECT_EQ(dlg.AfterImage(), Cut(result, Area(900, 700)));
    EXPECT_EQ(dlg.BeforeImage(), Cut(page, Area(900, 700)));

    // moved to a corner (kept inside the page): no new work, the same result
    dlg.MoveArea(10000, 10000);
    EXPECT_FALSE(dlg.PreviewPending());
    EXPECT_EQ(dlg.AreaCentre(), QPoint(900 - TFrm_Binarize::kPane / 2, 700 - TFrm_Binarize::kPane / 2));
    EXPECT_EQ(dlg.AfterImage(), Cut(result, Area(900, 700)));

    // tones kept: made again on a worker, and the dialog answers meanwhile
    tones->setChecked(true);
    EXPECT_TRUE(dlg.PreviewPending());
    method->setCurrentIndex(0); // changed again before the first one ended
    WaitForPreview();
    result = page;
    BinarizePage(result, {TBinarizeMethod::Auto, true});
    EXPECT_EQ(dlg.AfterImage(), Cut(result, Area(900, 700)));
    EXPECT_EQ(dlg.Options().method, TBinarizeMethod::Auto);
    EXPECT_TRUE(dlg.Options().keepTones);
    dlg.Release();
}

TEST_F(BinarizeDialogTest, RunDialogAnswersWhatTheControlsHoldOnOkOnly)
{
    const TVelDIB page = Page(120, 90); // smaller than a pane
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        TBinarizeOptions options{TBinarizeMethod::Otsu, false};
        QTimer::singleShot(0, &dlg, [&] {
            method->setCurrentIndex(3);
            tones->setChecked(true);
            const char* button = accept ? "btn_OK" : "btn_Cancel";
            QTest::mouseClick(dlg.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.RunDialog(page, options), accept);
        EXPECT_EQ(options.method, accept ? TBinarizeMethod::Wolf : TBinarizeMethod::Otsu);
        EXPECT_EQ(options.keepTones, accept);
        EXPECT_TRUE(dlg.AfterImage().isNull()); // the page and its result are let go
    }
}

} // namespace
