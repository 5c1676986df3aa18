// The pointer modes of the page view, one small class each.  A mode command
// enters its mode (Enter: the prompt, the timer, the outline it starts
// with); the window's pointer handlers do what every mode shares (mapping
// view pixels to page pixels, the mouse-down and first-move flags, clamping
// and ordering the release point, a plain right click leaving the mode) and
// hand the rest to the mode of the moment, which draws its outlines and
// hands the points over to the window's hand-over points.
#pragma once

#include "app/TForm1.h"
#include "ops/Dewarp.h"

#include <array>
#include <memory>
#include <vector>

class TPointerMode
{
public:
    explicit TPointerMode(TForm1& form) : form_(form) {}
    virtual ~TPointerMode() = default;
    TPointerMode(const TPointerMode&) = delete;
    TPointerMode& operator=(const TPointerMode&) = delete;

    // The mode's command: sets the mode, its prompt and what it starts with.
    virtual void Enter() {}
    // A right or middle press; false when the mode has no use for it (a
    // right press then leaves the mode).
    virtual bool OtherPress(Qt::MouseButton) { return false; }
    // A left press at PressPoint; true when it starts a drag (the mouse-down
    // and first-move flags are set).
    virtual bool LeftPress() { return true; }
    // Every move with the pointer read, before anything else (p unclamped).
    virtual void Moved(TPoint) {}
    // A move handled from the event's own view coordinates, whatever the
    // mouse-down flag says; true when the mode did so.
    virtual bool RawMove(int, int) { return false; }
    // A move while the button is held, p clamped to the page.
    virtual void DragTo(TPoint) {}
    // The release of a right press; true when the mode used it.
    virtual bool RightRelease() { return false; }
    // Whether the release point is clamped to the page and ordered against
    // the press point (corners of a rectangle) before Released.
    virtual bool ClampsRelease() const { return true; }
    virtual bool OrdersRelease() const { return true; }
    // The left release of a drag at p.
    virtual void Released(TPoint) {}
    // Leaving the mode in the middle of a gesture (Escape).
    virtual void Abandon() {}
    // What the mode shows over the page, drawn again at every refresh of
    // the display (guides that are not drawn by inversion).
    virtual void Draw() {}

protected:
    TForm1& form_;
    TPageSession& Session() const { return form_.Session(); }
};

// Mode 4: the free-trim frame, grabbed, moved, resized or drawn anew.
class TFreeTrimMode : public TPointerMode
{
public:
    using TPointerMode::TPointerMode;
    void Enter() override;
    bool OtherPress(Qt::MouseButton) override { return true; }
    bool LeftPress() override;
    bool RawMove(int x, int y) override;
    bool RightRelease() override;
    void Released(TPoint) override;
    void Abandon() override;

    int DragKind = dkNone;
    TRect FrameAtPress, FrameBuilt;

private:
    void Drag(int x, int y);
    void SetCursor(int x, int y);
};

// Mode 3: the reference line drawn by hand.
class TManualDeskewMode : public TPointerMode
{
public:
    using TPointerMode::TPointerMode;
    void Enter() override; // also the fall-back of the one-click detection
    bool LeftPress() override;
    void Moved(TPoint p) override;
    void DragTo(TPoint p) override;
    bool ClampsRelease() const override { return false; }
    void Released(TPoint p) override;

    bool ScrollJumped = false;
};

// Mode 12: the text box.
class TTextMode : public TPointerMode
{
public:
    using TPointerMode::TPointerMode;
    void Enter() override;
    bool LeftPress() override;
    void DragTo(TPoint p) override;
    void Released(TPoint p) override;

    QString PlaceTextString;
    int TextLineCount = 0;

private:
    void DrawBox(TPoint p);
};

// Mode 16: the guides of "手動ゆがみ補正": the page's four corners and
// points along its top and bottom line, each dragged where it belongs; a
// press on a line away from its points adds one there.  The map they make is
// drawn at every refresh: the two lines, the sides and the lines between
// that will come out straight.  A right click (or Enter) flattens the page.
class TDewarpGuidesMode : public TPointerMode
{
public:
    using TPointerMode::TPointerMode;
    void Enter() override;
    bool OtherPress(Qt::MouseButton button) override { return button == Qt::RightButton; }
    bool LeftPress() override;
    void DragTo(TPoint p) override;
    bool RightRelease() override;
    bool OrdersRelease() const override { return false; }
    void Released(TPoint) override;
    void Abandon() override;
    void Draw() override;

    // The guides as placed (page pixels).
    TDewarpGuides Guides;
    // Most points a line may hold besides its corners.
    static constexpr int kMaxPoints = 12;

private:
    // What a press grabbed: a corner (0..3), a point of the top (4) or the
    // bottom (5) line, by index; none.
    struct TGrab {
        int what = -1;
        std::size_t index = 0;
    };
    TGrab grab_;
    TDewarpGuides atPress_;
    TDewarpGuides::TPointD* Grabbed();
};

// Every mode, by its number.
class TPointerModes
{
public:
    explicit TPointerModes(TForm1& form);
    TPointerMode& ById(int mode) const;
    TFreeTrimMode& FreeTrim() const { return *freeTrim_; }
    TManualDeskewMode& ManualDeskew() const { return *manualDeskew_; }
    TTextMode& Text() const { return *text_; }
    TDewarpGuidesMode& DewarpGuides() const { return *dewarpGuides_; }

private:
    std::vector<std::unique_ptr<TPointerMode>> owned_;
    std::array<TPointerMode*, 17> byId_{};
    TFreeTrimMode* freeTrim_ = nullptr;
    TManualDeskewMode* manualDeskew_ = nullptr;
    TTextMode* text_ = nullptr;
    TDewarpGuidesMode* dewarpGuides_ = nullptr;
};
