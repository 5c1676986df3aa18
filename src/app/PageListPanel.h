// The side of the page list window: for the page selected, what the
// automatic steps decided, and an editor per step of the recipe with which
// a person decides instead (a value of their own, or the step off).  The
// rows changed are applied to the range chosen below them.
#pragma once

#include "session/PageList.h"

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractSpinBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;

class TPageListPanel : public QWidget
{
public:
    explicit TPageListPanel(QWidget* parent);

    // Shows the page (-1: none) of the list's volume; rows changed and not
    // applied are forgotten.
    void Show(const TPageList& list, int page);
    // The decisions of the rows changed since the page was shown.
    std::vector<TDecisionEdit> Edits() const;
    // The range the edits apply to.
    TApplyRange Range() const;

    // ---- the controls, for the window and for tests ---------------------------
    // The way a step decides ("auto", "off", "angle", "none", "at", "paper",
    // "box", "blank", "colour", "gray", "bw", "mixed"), and its numbers.
    QComboBox* HowOf(const QString& step) const;
    std::vector<QAbstractSpinBox*> NumbersOf(const QString& step) const;
    QComboBox* PartBox() const { return part_; }
    QComboBox* RangeBox() const { return range_; }
    QPushButton *applyButton = nullptr, *openButton = nullptr, *takeButton = nullptr;

private:
    struct TRow;
    void Clear();
    void RowChanged(TRow& row);
    void ShowPart();
    QString PartWanted(const TRow& row) const;

    QLabel* title_ = nullptr;
    QLabel* about_ = nullptr;
    QComboBox* part_ = nullptr;
    QLabel* partLabel_ = nullptr;
    QComboBox* range_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    std::vector<std::unique_ptr<TRow>> rows_;
    const TPageList* list_ = nullptr;
    int page_ = -1;
    bool filling_ = false;
};
