// TPageView: the page view control (`Image1`).  It shows the window's display
// copy stretched by the zoom factor and hands its pointer events to the window.
//
// Painting draws only the exposed rectangle, scaled from the matching source
// rectangle of the display copy, so a large page scrolls and repaints without
// rescaling the whole picture.
#pragma once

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

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TForm1& form_;
};
