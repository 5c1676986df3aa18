// The list of the page list window: a model of the pages shown (all, or
// those to look at) and the delegate that draws each as a thumbnail with
// its number and its marks.
#pragma once

#include "session/PageList.h"

#include <QAbstractListModel>
#include <QCache>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <vector>

// The short mark of a flag on a thumbnail, and what it means in a sentence.
QString FlagMark(const QString& flag);
QString FlagMeaning(const QString& flag);

class TPageListModel : public QAbstractListModel
{
public:
    enum TRole {
        PageRole = Qt::UserRole + 1, // the page's index in the volume
        MarksRole,                   // QStringList: the marks to draw
        StateRole,                   // int: TPageState
        MadeRole,                    // bool: the thumbnail shows the page as made
        DecidedRole,                 // bool: a person gave decisions for the page
    };
    // The thumbnails are drawn within this box.
    static constexpr int kThumbW = 148, kThumbH = 156;

    TPageListModel(TPageList& list, QObject* parent);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Only the pages to look at, or all.
    void SetOnlyToLook(bool on);
    bool OnlyToLook() const { return onlyToLook_; }
    // The pages or their states changed: the rows are made again when the
    // pages shown are others, else only repainted.
    void Refresh();
    // One page's thumbnail or state changed.
    void PageShown(int page);
    const std::vector<int>& Pages() const { return rows_; }
    int RowOf(int page) const;

private:
    std::vector<int> Wanted() const;

    TPageList& list_;
    bool onlyToLook_ = false;
    std::vector<int> rows_;
    mutable QCache<int, QPixmap> scaled_;
};

class TPageListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QSize Cell();
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
