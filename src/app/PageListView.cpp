/*
 * Turns the page list into rows and pictures for a wrapping icon view. TPageListModel holds the
 * volume's page numbers to show, in ascending order, and answers each role by asking the TPageList
 * for that page. It keeps scaled thumbnails in a cost-bounded cache keyed by page number. Refresh
 * and PageShown say what to repaint or reset. TPageListDelegate reads those roles back for each
 * cell and paints the thumbnail, the state and mark pills, and the page number.
 */
#include "app/PageListView.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

namespace
{

// One known flag: the key the page list reports, the short text drawn on the thumbnail, and the
// sentence used in the tooltip.
struct TFlagText {
    const char* flag;
    const char* mark;
    const char* meaning;
};

const TFlagText kFlags[] = {
    {"angle-low-confidence", "傾き?", "傾きの推定に自信がありません"},
    {"border-low-confidence", "枠?", "周囲（スキャナの縁）の検出に自信がありません"},
    {"landscape-left-whole", "見開き?", "横長のページを分割していません"},
    {"split-low-confidence", "分割?", "見開きの分割位置に自信がありません"},
    {"content-low-confidence", "本文?", "本文の範囲に自信がありません"},
    {"content-far-from-neighbours", "位置", "本文の位置や大きさが前後のページと大きく違います"},
    {"much-darker", "暗い", "ほかのページよりかなり暗いページです"},
    {"much-lighter", "明るい", "ほかのページよりかなり明るいページです"},
    {"layout-scaled", "縮小", "指定のページサイズに収めるため縮小しました"},
};

// The colour of a mark: doubts about the page's shape orange, its place
// blue, its brightness purple, a failure red.
QColor MarkColour(const QString& mark)
{
    // This is the same text data() adds to MarksRole for a Failed page. Any mark not matched
    // below, including an unknown flag passed through unchanged, falls to the orange default.
    if (mark == QLatin1String("エラー"))
        return QColor(200, 40, 40);
    if (mark == QLatin1String("位置"))
        return QColor(40, 110, 200);
    if (mark == QLatin1String("暗い") || mark == QLatin1String("明るい"))
        return QColor(130, 70, 170);
    if (mark == QLatin1String("縮小"))
        return QColor(110, 110, 110);
    // This is the mark paint() draws for a page with decisions given by a person.
    if (mark == QLatin1String("指定"))
        return QColor(40, 140, 80);
    return QColor(215, 120, 20);
}

// Fills a rectangle with corners rounded by 4 pixels and centres white text on it. The caller
// sizes the rectangle from the font metrics so the text fits.
void DrawPill(QPainter& p, const QRect& r, const QColor& colour, const QString& text)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(r), 4, 4);
    p.fillPath(path, colour);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

} // namespace

// Searches kFlags in order. A flag not in the table comes back unchanged, so a new flag still
// shows, as its raw key.
QString FlagMark(const QString& flag)
{
    for (const TFlagText& f : kFlags)
        if (flag == QLatin1String(f.flag))
            return QString::fromUtf8(f.mark);
    return flag;
}

QString FlagMeaning(const QString& flag)
{
    for (const TFlagText& f : kFlags)
        if (flag == QLatin1String(f.flag))
            return QString::fromUtf8(f.meaning);
    return flag;
}

// Each pixmap's cost is its device-pixel width × height × 4. The limit is 148 × 156 × 4 × 250 =
// 23,088,000, so at a device pixel ratio of 2 each full-size pixmap costs four times as much and
// only about 62 fit.
TPageListModel::TPageListModel(TPageList& list, QObject* parent) : QAbstractListModel(parent), list_(list)
{
    // About 250 thumbnails as drawn.
    scaled_.setMaxCost(kThumbW * kThumbH * 4 * 250);
}

int TPageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TPageListModel::data(const QModelIndex& index, int role) const
{
    // rows_ may still hold a page that is past Count() until Refresh runs again. Such a row
    // answers nothing instead of reading past the list.
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const int page = rows_[std::size_t(index.row())];
    if (page >= list_.Count())
        return {};
    switch (role) {
    case PageRole:
        return page;
    case Qt::DisplayRole:
        return QString::number(page + 1);
    case Qt::DecorationRole: {
        // The cache is keyed by page number, not row, so an entry stays valid while rows shift
        // under the filter.
        if (QPixmap* p = scaled_.object(page))
            return *p;
        const QImage thumb = list_.Thumbnail(page);
        if (thumb.isNull())
            return {};
        const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
        // Scaling is done in device pixels, and the pixmap is then marked with the ratio, so it
        // covers the logical kThumbW × kThumbH box sharply on high-density screens.
        auto* pixmap = new QPixmap(QPixmap::fromImage(
            thumb.scaled(QSize(kThumbW, kThumbH) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        pixmap->setDevicePixelRatio(dpr);
        // The copy is taken before insert because QCache may delete the object at once when it
        // cannot keep it, and later inserts can evict it.
        const QPixmap copy = *pixmap;
        scaled_.insert(page, pixmap, int(pixmap->width() * pixmap->height() * 4));
        return copy;
    }
    case MarksRole: {
        QStringList marks;
        if (list_.State(page) == TPageState::Failed)
            marks.append(QStringLiteral("エラー"));
        for (const QString& f : list_.Flags(page))
            marks.append(FlagMark(f));
        return marks;
    }
    case StateRole:
        return int(list_.State(page));
    case MadeRole:
        return list_.ThumbnailMade(page);
    case DecidedRole:
        // True when the page has any given decision at all, whatever its steps.
        return !list_.Volume().pages[std::size_t(page)].given.empty();
    case Qt::ToolTipRole: {
        QStringList lines{QStringLiteral("%1: %2").arg(page + 1).arg(
            QFileInfo(list_.Volume().pages[std::size_t(page)].source).fileName())};
        if (list_.State(page) == TPageState::Failed)
            lines.append(QStringLiteral("作れませんでした: ") + list_.Error(page));
        for (const QString& f : list_.Flags(page))
            lines.append(QStringLiteral("・") + FlagMeaning(f));
        return lines.join(QLatin1Char('\n'));
    }
    default:
        return {};
    }
}

// Walks pages in ascending order, which keeps rows_ sorted as RowOf's binary search needs. With
// the filter off, every page is wanted.
std::vector<int> TPageListModel::Wanted() const
{
    std::vector<int> out;
    for (int p = 0; p < list_.Count(); ++p)
        if (!onlyToLook_ || list_.NeedsLook(p))
            out.push_back(p);
    return out;
}

void TPageListModel::SetOnlyToLook(bool on)
{
    onlyToLook_ = on;
    Refresh();
}

// A different set of pages needs a model reset and drops every cached pixmap. The same set only
// asks the view to repaint all rows, which picks up changed states and marks without losing the
// selection.
void TPageListModel::Refresh()
{
    std::vector<int> wanted = Wanted();
    if (wanted != rows_) {
        beginResetModel();
        rows_ = std::move(wanted);
        scaled_.clear();
        endResetModel();
        return;
    }
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
}

// The page's cached pixmap is dropped so the next DecorationRole request scales the new thumbnail.
// A page not shown under the filter only loses its cache entry.
void TPageListModel::PageShown(int page)
{
    scaled_.remove(page);
    const int row = RowOf(page);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

int TPageListModel::RowOf(int page) const
{
    // Binary search over the ascending rows_. Returns -1 for a page not shown.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), page);
    return it != rows_.end() && *it == page ? int(it - rows_.begin()) : -1;
}

QSize TPageListDelegate::Cell()
{
    // With the box of 148 × 156, the cell is 164 × 190. The extra height holds the top margin of 6
    // and the number line below the thumbnail.
    return {TPageListModel::kThumbW + 16, TPageListModel::kThumbH + 34};
}

QSize TPageListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return Cell();
}

void TPageListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect cell = option.rect.adjusted(2, 2, -2, -2);
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(cell), 6, 6);
        QColor c = option.palette.highlight().color();
        c.setAlpha(70);
        p.fillPath(bg, c);
        p.setPen(QPen(option.palette.highlight().color(), 2));
        p.drawPath(bg);
    }
    // The thumbnail box is centred across the cell, 6 pixels below its top. The picture is then
    // centred inside it at its logical size, which may be smaller on one side because of the kept
    // aspect ratio.
    const QRect box(cell.left() + (cell.width() - TPageListModel::kThumbW) / 2, cell.top() + 6, TPageListModel::kThumbW,
                    TPageListModel::kThumbH);
    const QPixmap thumb = index.data(Qt::DecorationRole).value<QPixmap>();
    const bool made = index.data(TPageListModel::MadeRole).toBool();
    const auto state = TPageState(index.data(TPageListModel::StateRole).toInt());
    QRect shown = box;
    if (!thumb.isNull()) {
        const QSize s = thumb.deviceIndependentSize().toSize();
        shown = QRect(box.left() + (box.width() - s.width()) / 2, box.top() + (box.height() - s.height()) / 2,
                      s.width(), s.height());
        // The scan, until the page is made, is shown faded.
        p.setOpacity(made ? 1.0 : 0.45);
        p.drawPixmap(shown.topLeft(), thumb);
        p.setOpacity(1.0);
        p.setPen(QColor(0, 0, 0, 60));
        p.drawRect(shown.adjusted(0, 0, -1, -1));
    } else {
        // With no thumbnail yet, a faint placeholder smaller than the box stands in. The pills
        // below are then placed against the whole box.
        p.fillRect(box.adjusted(30, 10, -30, -10), QColor(0, 0, 0, 20));
    }
    QFont small = option.font;
    // The pill font is 85% of the item font, but never under 7 points.
    small.setPointSizeF(std::max(7.0, option.font.pointSizeF() * 0.85));
    small.setBold(true);
    p.setFont(small);
    const QFontMetrics fm(small);
    // The state of a page not made with its present decisions.
    if (state != TPageState::Made && state != TPageState::Failed) {
        const QString text = state == TPageState::Making ? QStringLiteral("作成中") : QStringLiteral("待機");
        const int w = fm.horizontalAdvance(text) + 10;
        DrawPill(p, QRect(shown.center().x() - w / 2, shown.bottom() - fm.height() - 8, w, fm.height() + 4),
                 QColor(60, 60, 60, 200), text);
    }
    // The marks, along the top of the thumbnail.
    int x = shown.left() + 3;
    int y = shown.top() + 3;
    for (const QString& mark : index.data(TPageListModel::MarksRole).toStringList()) {
        const int w = fm.horizontalAdvance(mark) + 8;
        // A pill wraps to the next line only when it would cross the right edge and is not already
        // first on its line. A single pill wider than the thumbnail is therefore drawn overrunning
        // the edge rather than looping.
        if (x + w > shown.right() && x > shown.left() + 3) {
            x = shown.left() + 3;
            y += fm.height() + 6;
        }
        DrawPill(p, QRect(x, y, w, fm.height() + 3), MarkColour(mark), mark);
        x += w + 3;
    }
    // This pill goes at the bottom right, apart from the flag marks along the top.
    if (index.data(TPageListModel::DecidedRole).toBool()) {
        const QString mark = QStringLiteral("指定");
        const int w = fm.horizontalAdvance(mark) + 8;
        DrawPill(p, QRect(shown.right() - w - 2, shown.bottom() - fm.height() - 6, w, fm.height() + 3),
                 MarkColour(mark), mark);
    }
    // The page's number as a person counts.
    QFont number = option.font;
    number.setBold(selected);
    p.setFont(number);
    p.setPen(option.palette.text().color());
    p.drawText(QRect(cell.left(), box.bottom() + 4, cell.width(), cell.bottom() - box.bottom() - 4),
               Qt::AlignHCenter | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
    p.restore();
}
