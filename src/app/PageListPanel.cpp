/*
 * Shows one page of a volume: its title, state and flags, and a grid with one row per distinct
 * recipe step. Each row holds the step's automatic decision as text, a combo of the ways it may
 * decide, and, for some steps, number fields. Show builds the rows (or keeps them when the steps
 * are unchanged), gathers what each step saw, and fills the part selector. ShowPart then fills
 * every row for the chosen part. Edits by the person go through RowChanged, which marks the row
 * dirty, and Edits turns the dirty rows into decision edits. While filling_ is set, changes made
 * by the code itself mark nothing.
 */
#include "app/PageListPanel.h"

#include "app/PageListView.h"
#include "pipeline/Recipe.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <map>

namespace
{

// A way of deciding: key is stored as the combo item's data and is the first word of a given
// decision; caption is what the person sees.
struct TForm {
    const char* key;
    const char* caption;
};

// The ways a step may decide, as the editor offers them.
std::vector<TForm> FormsOf(const QString& step)
{
    // Every list starts with "auto", so a combo index of 0 always means the step decides by
    // itself; a step not named here offers only auto and off.
    if (step == QLatin1String("deskew"))
        return {{"auto", "自動"}, {"angle", "角度を指定"}, {"off", "オフ"}};
    if (step == QLatin1String("split-spread"))
        return {{"auto", "自動"}, {"none", "分割しない"}, {"at", "位置を指定"}, {"off", "オフ"}};
    if (step == QLatin1String("border"))
        return {{"auto", "自動"}, {"none", "周囲なし"}, {"paper", "用紙の範囲を指定"}, {"off", "オフ"}};
    if (step == QLatin1String("mode"))
        return {{"auto", "自動"}, {"colour", "カラー"}, {"gray", "グレー"},
                {"bw", "白黒"},   {"mixed", "混在"},    {"off", "オフ"}};
    if (step == QLatin1String("layout"))
        return {{"auto", "自動"}, {"blank", "空白ページ"}, {"box", "本文の範囲を指定"}, {"off", "オフ"}};
    return {{"auto", "自動"}, {"off", "オフ"}};
}

// A step without a caption here is shown under its own recipe name.
QString StepCaption(const QString& step)
{
    static const std::map<QString, const char*> names = {
        {QStringLiteral("border"), "周囲の除去"},   {QStringLiteral("deskew"), "傾き"},
        {QStringLiteral("split-spread"), "見開き"}, {QStringLiteral("mode"), "モード"},
        {QStringLiteral("layout"), "本文と配置"},   {QStringLiteral("normalize"), "用紙を白く"},
        {QStringLiteral("despeckle"), "ゴミ取り"},  {QStringLiteral("binarize"), "白黒化"},
        {QStringLiteral("dewarp"), "曲がりの補正"},
    };
    const auto it = names.find(step);
    return it == names.end() ? step : QString::fromUtf8(it->second);
}

// The reasons a spread was not split; an unknown reason is shown as it stands.
QString WhyText(const QString& why)
{
    static const std::map<QString, const char*> texts = {
        {QStringLiteral("not-landscape"), "縦長のページ"},
        {QStringLiteral("too-small"), "小さすぎる"},
        {QStringLiteral("too-wide"), "横に長すぎる"},
        {QStringLiteral("one-side-blank"), "片側が白紙"},
        {QStringLiteral("print-crosses-middle"), "中央にも印刷がある"},
        {QStringLiteral("gutter-too-narrow"), "ノドが狭い"},
        {QStringLiteral("gap-like-others"), "中央の余白がほかと変わらない"},
    };
    const auto it = texts.find(why);
    return it == texts.end() ? why : QString::fromUtf8(it->second);
}

// Turns "[10,20,300,400]" into "(10, 20)–(300, 400)"; text that does not hold exactly four
// comma-separated parts comes back with only its brackets removed.
QString RectText(QString v)
{
    v.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    const QStringList n = v.split(QLatin1Char(','));
    if (n.size() != 4)
        return v;
    return QStringLiteral("(%1, %2)–(%3, %4)").arg(n[0], n[1], n[2], n[3]);
}

using TSeen = std::map<QString, QString>; // key -> value

// What a step decided, as a person reads it.
QString AutoText(const QString& step, const TSeen& s)
{
    // A missing key reads as an empty string, so every test below against "true" or "false" fails
    // for it.
    const auto get = [&](const char* key) {
        const auto it = s.find(QString::fromLatin1(key));
        return it == s.end() ? QString() : it->second;
    };
    // No words at all means the step has not yet run on this page or part.
    if (s.empty())
        return QStringLiteral("（まだ作成していません）");
    // An off step shows only "オフ", without the "given" note added at the end.
    if (get("off") == QLatin1String("true"))
        return QStringLiteral("オフ");
    QString text;
    if (step == QLatin1String("deskew")) {
        // Only an explicit found=false counts as no skew; otherwise the angle is shown.
        text = get("found") == QLatin1String("false") ? QStringLiteral("傾きは見つかりません")
                                                      : QStringLiteral("%1°").arg(get("angle"));
        if (!get("confidence").isEmpty())
            text += QStringLiteral("（確からしさ %1）").arg(get("confidence"));
    } else if (step == QLatin1String("split-spread")) {
        text = get("split") == QLatin1String("true") ? QStringLiteral("x = %1 で分割").arg(get("x"))
                                                     : QStringLiteral("分割しない（%1）").arg(WhyText(get("why")));
    } else if (step == QLatin1String("border")) {
        text = get("found") == QLatin1String("true") ? QStringLiteral("用紙 %1").arg(RectText(get("paper")))
                                                     : QStringLiteral("周囲は見つかりません");
    } else if (step == QLatin1String("mode")) {
        // Unknown mode values are shown raw.
        static const std::map<QString, const char*> modes = {{QStringLiteral("colour"), "カラー"},
                                                             {QStringLiteral("gray"), "グレー"},
                                                             {QStringLiteral("bw"), "白黒"},
                                                             {QStringLiteral("mixed"), "混在"}};
        const auto it = modes.find(get("mode"));
        text = it == modes.end() ? get("mode") : QString::fromUtf8(it->second);
        if (get("why") == QLatin1String("colour-page"))
            text += QStringLiteral("（カラーのページはそのまま）");
    } else if (step == QLatin1String("layout")) {
        // A size of "[1200,1800]" becomes "1200x1800".
        text = get("blank") == QLatin1String("true") ? QStringLiteral("空白ページ")
                                                     : QStringLiteral("本文 %1").arg(RectText(get("box")));
        if (!get("size").isEmpty())
            text += QStringLiteral("、ページ %1")
                        .arg(get("size")
                                 .remove(QLatin1Char('['))
                                 .remove(QLatin1Char(']'))
                                 .replace(QLatin1Char(','), QLatin1Char('x')));
    } else if (step == QLatin1String("normalize")) {
        // Levels of the flattened page, as shares of the paper's level.
        const auto percent = [&](const char* key) { return QString::number(get(key).toDouble() * 100.0, 'f', 0); };
        // The points are fractions of the paper's level: a white-point of 0.92 shows as 92%.
        text = QStringLiteral("白 %1%・黒 %2% の濃さを白・黒に（紙が見えた所 %3%）")
                   .arg(percent("white-point"), percent("black-point"), percent("paper-seen"));
    } else if (step == QLatin1String("despeckle")) {
        text = QStringLiteral("%1 px 以下のゴミを %2 個取りました").arg(get("size"), get("removed"));
    } else if (step == QLatin1String("dewarp")) {
        text = get("changed") == QLatin1String("true")
                   ? QStringLiteral("ゆがみ %1 px を補正（確からしさ %2）").arg(get("bend"), get("confidence"))
                   : QStringLiteral("平らなページ（補正しない）");
    } else {
        // Steps without their own wording list every key=value in key order, leaving out "given",
        // which is reported below instead.
        QStringList words;
        for (const auto& [k, v] : s)
            if (k != QLatin1String("given"))
                words.append(k + QLatin1Char('=') + v);
        text = words.join(QLatin1Char(' '));
    }
    // The note applies to every step that is not off, whatever branch built the text.
    if (get("given") == QLatin1String("true"))
        text += QStringLiteral("（指定による）");
    return text;
}

// A rectangle's four numbers from a JSON value "[l,t,r,b]".
std::vector<int> RectNumbers(QString v)
{
    // Each part goes through toInt, so a non-number becomes 0; anything other than exactly four
    // numbers gives an empty vector.
    v.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    std::vector<int> out;
    for (const QString& n : v.split(QLatin1Char(',')))
        out.push_back(n.toInt());
    return out.size() == 4 ? out : std::vector<int>{};
}

} // namespace

// The widgets are parented to the panel and deleted by Show when the steps change. The connections
// made in Show capture this object's address, so rows are held by pointer.
struct TPageListPanel::TRow {
    QString step;
    bool afterSplit = false;
    QLabel* name = nullptr;
    QLabel* autoText = nullptr;
    QComboBox* how = nullptr;
    QWidget* numbers = nullptr;
    // Present only for deskew and split-spread; rect is filled only for border and layout.
    QDoubleSpinBox* real = nullptr; // an angle or a column
    std::vector<QSpinBox*> rect;    // left, top, right, bottom
    // Keyed by part: "" for the whole page, "a" and "b" for the halves of a split page.
    std::map<QString, TSeen> seen;  // by part
    // Set by a person's change and cleared by ShowPart and Clear; only dirty rows reach Edits.
    bool dirty = false;
};

// Builds the fixed widgets; the step rows go into grid_ later, when Show first sees a recipe.
TPageListPanel::TPageListPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setBold(true);
    title_->setFont(big);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title_);
    about_ = new QLabel(this);
    about_->setWordWrap(true);
    about_->setTextFormat(Qt::RichText);
    layout->addWidget(about_);

    auto* partRow = new QHBoxLayout;
    partLabel_ = new QLabel(QStringLiteral("対象:"), this);
    part_ = new QComboBox(this);
    part_->setObjectName(QStringLiteral("cbPart"));
    partRow->addWidget(partLabel_);
    partRow->addWidget(part_, 1);
    layout->addLayout(partRow);
    // While Show refills the combo, index changes must not redraw the rows half-built; Show calls
    // ShowPart itself once it is done.
    connect(part_, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            ShowPart();
    });

    auto* group = new QGroupBox(QStringLiteral("判定"), this);
    grid_ = new QGridLayout(group);
    grid_->setColumnStretch(1, 1);
    layout->addWidget(group);

    auto* applyRow = new QHBoxLayout;
    applyRow->addWidget(new QLabel(QStringLiteral("適用範囲"), this));
    range_ = new QComboBox(this);
    range_->setObjectName(QStringLiteral("cbRange"));
    // The item data is the TApplyRange value that Range reads back.
    range_->addItem(QStringLiteral("選択したページ"), int(TApplyRange::Selection));
    range_->addItem(QStringLiteral("奇数ページ"), int(TApplyRange::Odd));
    range_->addItem(QStringLiteral("偶数ページ"), int(TApplyRange::Even));
    range_->addItem(QStringLiteral("このページ以降すべて"), int(TApplyRange::FromHere));
    applyRow->addWidget(range_, 1);
    applyButton = new QPushButton(QStringLiteral("適用"), this);
    applyButton->setObjectName(QStringLiteral("btnApply"));
    // Stays disabled until a row is changed.
    applyButton->setEnabled(false);
    applyRow->addWidget(applyButton);
    layout->addLayout(applyRow);

    auto* mainGroup = new QGroupBox(QStringLiteral("メイン画面"), this);
    auto* mainRow = new QVBoxLayout(mainGroup);
    openButton = new QPushButton(QStringLiteral("メイン画面で開く"), this);
    openButton->setObjectName(QStringLiteral("btnOpenInMain"));
    takeButton = new QPushButton(QStringLiteral("メイン画面の編集を取り込む"), this);
    takeButton->setObjectName(QStringLiteral("btnTakeEdits"));
    takeButton->setToolTip(QStringLiteral("メイン画面で行ったトリミング・回転・分割を、このページの判定にします"));
    mainRow->addWidget(openButton);
    mainRow->addWidget(takeButton);
    layout->addWidget(mainGroup);
    layout->addStretch(1);
    Clear();
}

// Keeps the rows and their widgets and only resets the header, hides the part selector and
// disables the buttons.
void TPageListPanel::Clear()
{
    title_->setText(QStringLiteral("ページを選んでください"));
    about_->clear();
    part_->hide();
    partLabel_->hide();
    // With no row dirty, Edits returns nothing.
    for (auto& r : rows_)
        r->dirty = false;
    openButton->setEnabled(false);
    takeButton->setEnabled(false);
    applyButton->setEnabled(false);
}

// Returns null when the recipe has no such step.
QComboBox* TPageListPanel::HowOf(const QString& step) const
{
    for (const auto& r : rows_)
        if (r->step == step)
            return r->how;
    return nullptr;
}

// The real field comes first, then the rectangle in left, top, right, bottom order; the result is
// empty for steps that take no numbers.
std::vector<QAbstractSpinBox*> TPageListPanel::NumbersOf(const QString& step) const
{
    std::vector<QAbstractSpinBox*> out;
    for (const auto& r : rows_)
        if (r->step == step) {
            if (r->real)
                out.push_back(r->real);
            for (QSpinBox* s : r->rect)
                out.push_back(s);
        }
    return out;
}

TApplyRange TPageListPanel::Range() const
{
    return TApplyRange(range_->currentData().toInt());
}

// Keeps a pointer to list, which ShowPart reads later, so the list must stay alive while this page
// is shown.
void TPageListPanel::Show(const TPageList& list, int page)
{
    list_ = &list;
    page_ = page;
    if (page < 0 || page >= list.Count()) {
        Clear();
        return;
    }
    // Everything set below would otherwise count as the person's change.
    filling_ = true;
    const TVolume& v = list.Volume();
    const TVolumePage& p = v.pages[std::size_t(page)];

    // The rows: one per step of the recipe, in its order (a step named
    // twice takes one decision).
    QStringList steps;
    // Index in steps of split-spread, or -1 when the recipe has none.
    int splitAt = -1;
    for (const QString& line : v.recipe) {
        // A line that fails to parse gives no row.
        try {
            const QStringList w = SplitRecipeLine(line);
            // A repeated step keeps the position of its first line.
            if (w.isEmpty() || steps.contains(w.front()))
                continue;
            if (w.front() == QLatin1String("split-spread"))
                splitAt = int(steps.size());
            steps.append(w.front());
        } catch (const ERecipeError&) {
        }
    }
    QStringList shownSteps;
    for (const auto& r : rows_)
        shownSteps.append(r->step);
    // Rows are rebuilt only when the step list differs, so paging through one volume keeps the
    // same widgets. Deleting a widget also removes it from grid_.
    if (shownSteps != steps) {
        for (auto& r : rows_) {
            delete r->name;
            delete r->autoText;
            delete r->how;
            delete r->numbers;
        }
        rows_.clear();
        for (int k = 0; k < int(steps.size()); ++k) {
            // The TRow object does not move when the unique_ptr moves into rows_, so the &r
            // captured by the lambdas below stays valid.
            auto row = std::make_unique<TRow>();
            TRow& r = *row;
            r.step = steps[k];
            // Only the steps after split-spread can address a half; split-spread itself always
            // sees the whole page.
            r.afterSplit = splitAt >= 0 && k > splitAt;
            r.name = new QLabel(StepCaption(r.step), this);
            r.name->setToolTip(r.step);
            r.how = new QComboBox(this);
            r.how->setObjectName(QStringLiteral("cbHow_") + r.step);
            for (const TForm& f : FormsOf(r.step))
                r.how->addItem(QString::fromUtf8(f.caption), QString::fromLatin1(f.key));
            r.autoText = new QLabel(this);
            r.autoText->setWordWrap(true);
            QPalette gray = r.autoText->palette();
            // Grayed like placeholder text.
            gray.setColor(QPalette::WindowText, gray.color(QPalette::PlaceholderText));
            r.autoText->setPalette(gray);
            r.numbers = new QWidget(this);
            auto* h = new QHBoxLayout(r.numbers);
            h->setContentsMargins(0, 0, 0, 0);
            if (r.step == QLatin1String("deskew") || r.step == QLatin1String("split-spread")) {
                r.real = new QDoubleSpinBox(r.numbers);
                if (r.step == QLatin1String("deskew")) {
                    // Deskew angles: ±45°, two decimals, stepping by 0.05°.
                    r.real->setRange(-45, 45);
                    r.real->setDecimals(2);
                    r.real->setSingleStep(0.05);
                    r.real->setSuffix(QStringLiteral("°"));
                } else {
                    // A column for the split, to one decimal.
                    r.real->setRange(0, 1000000);
                    r.real->setDecimals(1);
                    r.real->setPrefix(QStringLiteral("x = "));
                }
                h->addWidget(r.real);
                connect(r.real, &QDoubleSpinBox::valueChanged, this, [this, &r] { RowChanged(r); });
            } else if (r.step == QLatin1String("border") || r.step == QLatin1String("layout")) {
                // Four fields in left, top, right, bottom order, the same order that Edits writes
                // and ShowPart reads.
                for (const char* tip : {"左", "上", "右", "下"}) {
                    auto* s = new QSpinBox(r.numbers);
                    s->setRange(0, 1000000);
                    s->setToolTip(QString::fromUtf8(tip));
                    h->addWidget(s);
                    r.rect.push_back(s);
                    connect(s, &QSpinBox::valueChanged, this, [this, &r] { RowChanged(r); });
                }
            }
            connect(r.how, &QComboBox::currentIndexChanged, this, [this, &r] { RowChanged(r); });
            // Each step takes three grid rows (name and combo, automatic text, numbers), so the
            // step at k = 2 uses rows 6, 7 and 8.
            const int at = 3 * k;
            grid_->addWidget(r.name, at, 0);
            grid_->addWidget(r.how, at, 1);
            grid_->addWidget(r.autoText, at + 1, 1);
            grid_->addWidget(r.numbers, at + 2, 1);
            rows_.push_back(std::move(row));
        }
    }
    // A seen line's step may carry a "#" suffix, which is dropped when matching; words without '='
    // or starting with '=' are skipped, and a repeated key keeps its last value.
    for (auto& r : rows_) {
        r->seen.clear();
        for (const TVolumeLine& l : p.seen)
            if (l.step.section(QLatin1Char('#'), 0, 0) == r->step)
                for (const QString& w : l.words) {
                    const qsizetype eq = w.indexOf(QLatin1Char('='));
                    if (eq > 0)
                        r->seen[l.part][w.left(eq)] = w.mid(eq + 1);
                }
    }

    // The page, its state and its flags.
    title_->setText(QStringLiteral("%1 / %2 ページ").arg(page + 1).arg(list.Count()));
    // about_ is rich text, so the file name is escaped.
    QStringList about{QFileInfo(p.source).fileName().toHtmlEscaped()};
    switch (list.State(page)) {
    case TPageState::Waiting:
        about.append(QStringLiteral("作成を待っています"));
        break;
    case TPageState::Making:
        about.append(QStringLiteral("作成中です"));
        break;
    case TPageState::Made:
        // The count of output pages made from this scan.
        about.append(QStringLiteral("作成済み（出力 %1 ページ）").arg(list.Outputs(page).size()));
        break;
    case TPageState::Failed:
        // The error text is escaped for the same reason.
        about.append(QStringLiteral("<span style='color:#c02828'>作れませんでした: %1</span>")
                         .arg(list.Error(page).toHtmlEscaped()));
        break;
    }
    for (const QString& f : list.Flags(page))
        about.append(QStringLiteral("<span style='color:#b05a00'>● %1</span>").arg(FlagMeaning(f)));
    about_->setText(about.join(QStringLiteral("<br>")));

    // Which part of a split page the rows after the split are about.
    const bool split = !rows_.empty() && [&] {
        for (const auto& r : rows_)
            if (r->step == QLatin1String("split-spread")) {
                const auto it = r->seen.find(QString());
                return it != r->seen.end() && it->second.count(QStringLiteral("split")) &&
                       it->second.at(QStringLiteral("split")) == QLatin1String("true");
            }
        return false;
    }();
    // The chosen part is carried over, so moving between split pages keeps the same half selected.
    const QString kept = part_->currentData().toString();
    part_->clear();
    part_->addItem(QStringLiteral("両方のページ"), QString());
    // In a right-to-left volume the left page is part "b" and the right page is part "a".
    if (split) {
        const bool rtl = list.RightToLeft();
        part_->addItem(QStringLiteral("左のページ"), rtl ? QStringLiteral("b") : QStringLiteral("a"));
        part_->addItem(QStringLiteral("右のページ"), rtl ? QStringLiteral("a") : QStringLiteral("b"));
        const int at = part_->findData(kept);
        // When the kept part is absent, the selector falls back to both pages.
        part_->setCurrentIndex(at < 0 ? 0 : at);
    }
    part_->setVisible(split);
    partLabel_->setVisible(split);
    // Cleared first, because ShowPart sets and clears the flag itself.
    filling_ = false;
    ShowPart();
    openButton->setEnabled(true);
    takeButton->setEnabled(true);
}

// Rows up to and including split-spread always address the whole page ("").
QString TPageListPanel::PartWanted(const TRow& row) const
{
    return row.afterSplit ? part_->currentData().toString() : QString();
}

void TPageListPanel::ShowPart()
{
    // Also reached from the part combo before any page was shown.
    if (!list_ || page_ < 0 || page_ >= list_->Count())
        return;
    filling_ = true;
    const TVolumePage& p = list_->Volume().pages[std::size_t(page_)];
    for (auto& row : rows_) {
        TRow& r = *row;
        const QString part = PartWanted(r);
        // What the step saw on this part (or on the page it was split from).
        const auto seenIt = r.seen.count(part) ? r.seen.find(part) : r.seen.find(QString());
        const TSeen seen = seenIt == r.seen.end() ? TSeen{} : seenIt->second;
        r.autoText->setText(QStringLiteral("自動: ") + AutoText(r.step, seen));
        const TGivenDecision* given = nullptr;
        // With several matching decisions, the last one wins.
        for (const TGivenDecision& d : p.given)
            if (d.step == r.step && d.part == part)
                given = &d;
        QString form = QStringLiteral("auto");
        // An off decision selects "off"; otherwise the first word names the form, so words
        // {"angle","1.50"} select angle.
        if (given)
            form = given->Off() ? QStringLiteral("off") : given->words.front();
        // For mode the first word is used even when Off() holds.
        if (given && r.step == QLatin1String("mode"))
            form = given->words.front();
        // A form the combo lacks selects auto.
        const int at = r.how->findData(form);
        r.how->setCurrentIndex(at < 0 ? 0 : at);
        // The numbers start from the person's, or else from the step's own.
        if (r.real) {
            // The value comes from the given second word, else deskew's seen angle, else the seen
            // x, else 0.
            double v = 0;
            if (given && given->words.size() > 1)
                v = given->words[1].toDouble();
            else if (r.step == QLatin1String("deskew") && seen.count(QStringLiteral("angle")))
                v = seen.at(QStringLiteral("angle")).toDouble();
            else if (seen.count(QStringLiteral("x")))
                v = seen.at(QStringLiteral("x")).toDouble();
            r.real->setValue(v);
        }
        if (!r.rect.empty()) {
            std::vector<int> n;
            // A given rectangle needs exactly five words; otherwise the seen paper, then box, is
            // used. With none of these, the fields keep their previous values.
            if (given && given->words.size() == 5)
                for (int k = 1; k < 5; ++k)
                    n.push_back(given->words[k].toInt());
            else if (seen.count(QStringLiteral("paper")))
                n = RectNumbers(seen.at(QStringLiteral("paper")));
            else if (seen.count(QStringLiteral("box")))
                n = RectNumbers(seen.at(QStringLiteral("box")));
            // Only a full four numbers are written.
            for (std::size_t k = 0; k < 4 && n.size() == 4; ++k)
                r.rect[k]->setValue(n[k]);
        }
        // The shown values match what is stored, so the row starts clean and unbolded.
        r.dirty = false;
        QFont f = r.name->font();
        f.setBold(false);
        r.name->setFont(f);
        const QString how = r.how->currentData().toString();
        // Only the forms that take numbers show the fields.
        r.numbers->setVisible(how == QLatin1String("angle") || how == QLatin1String("at") ||
                              how == QLatin1String("paper") || how == QLatin1String("box"));
    }
    filling_ = false;
    // Nothing to apply until the person changes a row.
    applyButton->setEnabled(false);
}

// Called by every combo and field change, including those made during filling.
void TPageListPanel::RowChanged(TRow& r)
{
    const QString how = r.how->currentData().toString();
    // Visibility follows the combo even while filling, before the early return.
    r.numbers->setVisible(how == QLatin1String("angle") || how == QLatin1String("at") ||
                          how == QLatin1String("paper") || how == QLatin1String("box"));
    if (filling_)
        return;
    // Bold marks a row changed but not yet applied.
    r.dirty = true;
    QFont f = r.name->font();
    f.setBold(true);
    r.name->setFont(f);
    applyButton->setEnabled(true);
}

std::vector<TDecisionEdit> TPageListPanel::Edits() const
{
    std::vector<TDecisionEdit> out;
    for (const auto& row : rows_) {
        const TRow& r = *row;
        // Rows the person has not touched send no edit, so their stored decisions stay as they
        // are.
        if (!r.dirty)
            continue;
        const QString how = r.how->currentData().toString();
        QStringList words;
        if (how == QLatin1String("auto")) {
            // No words: the step decides by itself again.
        } else if (how == QLatin1String("angle") || how == QLatin1String("at")) {
            // Written with the field's own decimals: a deskew of 1.5 gives "1.50", a split at 812
            // gives "812.0".
            words = {how, QString::number(r.real->value(), 'f', r.real->decimals())};
        } else if (how == QLatin1String("paper") || how == QLatin1String("box")) {
            // Five words in all, such as "paper 10 20 300 400", which is the shape ShowPart reads
            // back.
            words = {how};
            for (QSpinBox* s : r.rect)
                words.append(QString::number(s->value()));
        } else {
            // Forms without numbers, such as off, none, blank or colour, are just their key.
            words = {how};
        }
        // Rows after the split carry the part chosen in the selector, and the others carry "".
        out.push_back({r.step, PartWanted(r), words});
    }
    return out;
}
