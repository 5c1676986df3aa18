// TPageView: the page view control (`Image1`).  It paints the window's page
// stretched by the zoom factor, with the window's overlay (outlines, grid,
// guides) over it, and hands its pointer events to the window.
//
// Painting converts only the page rows and columns under the exposed
// rectangle, a band of rows at a time, so no full-size copy of the page is
// ever held for the screen, and a large page scrolls and repaints without
// rescaling the whole picture.
#pragma once

#include <QImage>
#include <QWidget>

class TForm1;

class TPageView : public QWidget
{
    Q_OBJECT
public:
    explicit TPageView(TForm1& form, QWidget* parent = nullptr);

    // Repaints the view area that covers the page rectangle (page pixels,
    // right/bottom exclusive), grown by a pixel for rounding.
    void UpdatePageRect(const QRect& pageRect);
    // The page rectangle as shown at zoom 1: the page's pixels with the
    // overlay drawn over them, RGB32.
    QImage RenderPage(const QRect& pageRect) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TForm1& form_;
};
