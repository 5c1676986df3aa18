// The window's words for the operations: the batch dialog shows these hints
// (Japanese) where korvane-cli shows its English usage lines.  An operation
// without one here shows its usage.
#include "pipeline/Operation.h"

#include <cstring>

// Looks up the window's hint by exact, case-sensitive byte comparison with name, which must be a
// NUL-terminated string. The returned pointer refers to a string literal in the table, so it stays
// valid for the whole run and the caller never frees it.
const char* OperationHint(const char* name)
{
    // The table is static and built only once, and each entry pairs an operation's registered name
    // with its hint. An entry whose name matches no registration is never asked for.
    static const struct {
        const char* name;
        const char* hint;
    } hints[] = {
        {"autotrim", "autotrim — 周囲の黒い縁を自動で切り取ります"},
        {"binarize", "binarize [auto|otsu|sauvola|wolf] [--keep-tones] — 白黒にします（--keep-tones: スクリーントーンや"
                     "網点・グレイの部分はそのまま残します）"},
        {"blackred", "blackred — 黒と赤の2色に減色します"},
        {"border", "border white|cut — 紙の周りの暗い部分を見つけ、白く塗る (white) か切り取ります (cut)"},
        {"centering", "centering 位置(1..9) — 内容を指定の位置に寄せます"},
        {"despeckle", "despeckle [大きさ] — 孤立した小さなゴミ（黒点・白点）を取り除きます（大きさはピクセル、省略時は"
                      "ページの大きさから）"},
        {"deskew", "deskew X Y|auto [--method 0|1|2] [--bg white|black|RRGGBB] — 点 (X, Y) の基準線で、または auto で"
                   "ページ全体から傾きを求めて補正します（auto では --bg paper で紙の色で埋めます）"},
        {"ereader", "ereader 機種名|幅x高さ [--gray16] [--pad white|black|none] [--method area|lanczos] — "
                    "電子書籍端末の画面に合わせます"},
        {"filter", "filter soft|sharp|median [強さ 1..100] — ぼかし・シャープ・メディアン"},
        {"grayscale", "grayscale — グレイスケールにします"},
        {"levels", "levels 白 黒 ガンマ S16|D16|256 — 白: この値より明るい赤を白にします（保存される WhiteLimit の値。"
                   "レベル補正ダイアログの「230→白」は 229）。黒: この値以下を黒に。ガンマは 100 倍の値 (10..300)"},
        {"mode", "mode colour|gray|bw|mixed — ページをカラーのまま・グレイ・白黒・白黒（トーンと絵は残す）にします"},
        {"normalize", "normalize — 紙の色とむらを白にそろえ、インクを黒く締めます"},
        {"orient", "orient exif|90|180|270 — JPEG の EXIF の向きどおりに、または時計回りに 90・180・270 度回します"},
        {"outerframe", "outerframe — 画像の外枠を検出して白く塗ります"},
        {"paint", "paint 左 上 右 下 white|black|RRGGBB — 矩形を塗りつぶします（色は #RRGGBB でも可）"},
        {"resize", "resize 幅 高さ [--method 0|1|2|area|lanczos] — サイズを変更します（4 倍まで）"},
        {"rotate", "rotate 角度 [--method 0|1|2] [--bg white|black|RRGGBB] — 時計回りに回転します"},
        {"showthrough", "showthrough X Y — 点 (X, Y) の周りの紙の色から裏写りを除きます（ページ上の点のみ）"},
        {"slit", "slit 左 上 右 下 — 矩形内の細い筋を除きます"},
        {"split-spread", "split-spread [--rtl] — 見開きを綴じ目で2ページに分け、名前a・名前b として保存します"
                         "（--rtl: 右ページが先）。見開きでないページはそのままです"},
        {"trim", "trim 左 上 右 下 [--fill white|black|RRGGBB] — 矩形で切り抜きます"},
        {"trim-fixed", "trim-fixed 幅 高さ 位置(1..9) — 固定サイズで切り抜きます"},
        {"trim-root2", "trim-root2 left|right — √2 比率で切り抜きます"},
        {"whitestrip", "whitestrip vertical|horizontal X|Y — 縦または横の白い帯を塗ります"},
    };
    // Linear scan in table order: if a name appeared twice, the first entry would win. "Deskew"
    // would find nothing, because the match is case-sensitive.
    for (const auto& h : hints)
        if (std::strcmp(h.name, name) == 0)
            return h.hint;
    // Null tells the caller that no hint is written for this name, and the operation's English
    // usage line is shown instead.
    return nullptr;
}
