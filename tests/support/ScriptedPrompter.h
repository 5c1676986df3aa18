// TScriptedPrompter: a prompter for tests.  Each expected question is queued
// with its answer; every call is recorded (kind and text) for assertions.  A
// call that was not expected, or that differs from the next expectation,
// fails the running test and answers as if the user had cancelled.
//
//   TScriptedPrompter p;
//   p.ExpectMessage(TMsgKind::Warning, "ゼロは指定できません", TModalResult::OK);
//   ... run the code ...
//   p.ExpectDone();
#pragma once

#include "dialogs/Prompter.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

enum class TPromptCall {
    Message,
    OpenFiles,
    SaveFile,
    ChooseFont,
    ShowLevels,
    RunResize,
    InputString,
    ShowSettings,
    SelectFolder
};

inline const char* PromptCallName(TPromptCall c)
{
    switch (c) {
    case TPromptCall::Message:
        return "Message";
    case TPromptCall::OpenFiles:
        return "OpenFiles";
    case TPromptCall::SaveFile:
        return "SaveFile";
    case TPromptCall::ChooseFont:
        return "ChooseFont";
    case TPromptCall::ShowLevels:
        return "ShowLevels";
    case TPromptCall::RunResize:
        return "RunResize";
    case TPromptCall::InputString:
        return "InputString";
    case TPromptCall::ShowSettings:
        return "ShowSettings";
    case TPromptCall::SelectFolder:
        return "SelectFolder";
    }
    return "?";
}

// One call as it happened.  text: the message, the start folder or file
// name, the preset text; kind and buttons only for messages.
struct TPromptRecord {
    TPromptCall call;
    QString text;
    TMsgKind kind = TMsgKind::Plain;
    int buttons = 0;
};

class TScriptedPrompter : public TPrompter
{
public:
    // An expectation: the call, optionally the exact text (and message kind),
    // the answer, and an optional hook run during the call (to look at the
    // state of the caller while the question is open).
    struct TExpectation {
        explicit TExpectation(TPromptCall c) : call(c) {}
        TPromptCall call;
        std::optional<QString> text;
        std::optional<TMsgKind> kind;
        TModalResult result = TModalResult::OK; // Message
        bool confirmed = true;                  // ChooseFont, ShowLevels, RunResize
        QStringList files;                      // OpenFiles; SaveFile and SelectFolder use files.value(0)
        int filterIndex = 0;                    // SaveFile: 0 keeps the caller's index
        std::optional<TFontChoice> font;
        std::optional<TLevelsParams> levels;
        TResizeAnswer resize;
        std::optional<QString> input; // InputString: the confirmed text (none: the preset)
        std::function<void()> hook;
    };

    std::vector<TPromptRecord> calls;
    TFontChoice offeredFont; // what the last font dialog started from

    TExpectation& Expect(TPromptCall call)
    {
        expected_.push_back(TExpectation(call));
        return expected_.back();
    }
    TExpectation& ExpectMessage(TMsgKind kind, const QString& text, TModalResult answer)
    {
        TExpectation& e = Expect(TPromptCall::Message);
        e.kind = kind;
        e.text = text;
        e.result = answer;
        return e;
    }
    TExpectation& ExpectOpenFiles(const QStringList& files)
    {
        TExpectation& e = Expect(TPromptCall::OpenFiles);
        e.files = files;
        return e;
    }
    TExpectation& ExpectSaveFile(const QString& file, int filterIndex = 0)
    {
        TExpectation& e = Expect(TPromptCall::SaveFile);
        e.files = {file};
        e.filterIndex = filterIndex;
        return e;
    }
    // No font: the dialog is cancelled.
    TExpectation& ExpectChooseFont(std::optional<TFontChoice> font)
    {
        TExpectation& e = Expect(TPromptCall::ChooseFont);
        e.confirmed = font.has_value();
        e.font = font;
        return e;
    }
    // No params: Cancel.
    TExpectation& ExpectLevels(std::optional<TLevelsParams> params)
    {
        TExpectation& e = Expect(TPromptCall::ShowLevels);
        e.confirmed = params.has_value();
        e.levels = params;
        return e;
    }
    // No answer: not confirmed.
    TExpectation& ExpectResize(std::optional<TResizeAnswer> answer)
    {
        TExpectation& e = Expect(TPromptCall::RunResize);
        e.confirmed = answer.has_value();
        if (answer)
            e.resize = *answer;
        return e;
    }
    TExpectation& ExpectInputString(const QString& confirmed)
    {
        TExpectation& e = Expect(TPromptCall::InputString);
        e.input = confirmed;
        return e;
    }
    TExpectation& ExpectSettings(std::function<void()> whileOpen = {})
    {
        TExpectation& e = Expect(TPromptCall::ShowSettings);
        e.hook = std::move(whileOpen);
        return e;
    }
    // Empty folder: cancelled.
    TExpectation& ExpectSelectFolder(const QString& folder)
    {
        TExpectation& e = Expect(TPromptCall::SelectFolder);
        e.files = {folder};
        return e;
    }

    bool Done() const { return expected_.empty(); }
    // Fails the test when expected questions were never asked.
    void ExpectDone()
    {
        for (const TExpectation& e : expected_)
            ADD_FAILURE() << "expected prompter call never made: " << PromptCallName(e.call)
                          << (e.text ? " \"" + e.text->toStdString() + "\"" : std::string());
        expected_.clear();
    }
    // The texts of the recorded messages, in order.
    QStringList Messages() const
    {
        QStringList out;
        for (const TPromptRecord& r : calls)
            if (r.call == TPromptCall::Message)
                out.append(r.text);
        return out;
    }

    TModalResult Message(QWidget*, TMsgKind kind, const QString& text, int buttons, const QString& = QString()) override
    {
        calls.push_back({TPromptCall::Message, text, kind, buttons});
        const TExpectation* e = Next(TPromptCall::Message, text, kind);
        if (!e) {
            // Whatever closing the box without a button would answer.
            return (buttons & mbCancel) ? TModalResult::Cancel : (buttons & mbNo) ? TModalResult::No : TModalResult::OK;
        }
        return e->result;
    }
    QStringList OpenFiles(QWidget*, const QString& startDir, const QString&, bool) override
    {
        calls.push_back({TPromptCall::OpenFiles, startDir});
        const TExpectation* e = Next(TPromptCall::OpenFiles, startDir);
        return e ? e->files : QStringList();
    }
    QString SaveFile(QWidget*, const QString& startName, const QString&, int& filterIndex) override
    {
        calls.push_back({TPromptCall::SaveFile, startName});
        const TExpectation* e = Next(TPromptCall::SaveFile, startName);
        if (!e)
            return QString();
        if (e->filterIndex > 0)
            filterIndex = e->filterIndex;
        return e->files.value(0);
    }
    bool ChooseFont(QWidget*, TFontChoice& font) override
    {
        calls.push_back({TPromptCall::ChooseFont, font.name});
        offeredFont = font;
        const TExpectation* e = Next(TPromptCall::ChooseFont, font.name);
        if (!e || !e->confirmed)
            return false;
        if (e->font)
            font = *e->font;
        return true;
    }
    bool ShowLevels(QWidget*, const std::array<int, 256>& counts, int peak, TLevelsParams& params) override
    {
        calls.push_back({TPromptCall::ShowLevels, QString()});
        lastCounts = counts;
        lastPeak = peak;
        lastLevels = params;
        const TExpectation* e = Next(TPromptCall::ShowLevels, QString());
        if (!e || !e->confirmed)
            return false;
        if (e->levels)
            params = *e->levels;
        return true;
    }
    bool RunResize(QWidget*, const TResizeRequest& request, TResizeAnswer& answer) override
    {
        calls.push_back({TPromptCall::RunResize, QString()});
        lastResize = request;
        const TExpectation* e = Next(TPromptCall::RunResize, QString());
        if (!e || !e->confirmed)
            return false;
        answer = e->resize;
        return true;
    }
    void InputString(QWidget*, QPoint screenPos, bool multiLine, QString& text) override
    {
        calls.push_back({TPromptCall::InputString, text});
        lastInputPos = screenPos;
        lastInputMultiLine = multiLine;
        const TExpectation* e = Next(TPromptCall::InputString, text);
        if (e && e->input)
            text = *e->input;
    }
    void ShowSettings(QWidget*) override
    {
        calls.push_back({TPromptCall::ShowSettings, QString()});
        Next(TPromptCall::ShowSettings, QString());
    }
    QString SelectFolder(QWidget*, const QString& startFolder) override
    {
        calls.push_back({TPromptCall::SelectFolder, startFolder});
        const TExpectation* e = Next(TPromptCall::SelectFolder, startFolder);
        return e ? e->files.value(0) : QString();
    }

    // What the last questions were given.
    std::array<int, 256> lastCounts{};
    int lastPeak = 0;
    TLevelsParams lastLevels;
    TResizeRequest lastResize;
    QPoint lastInputPos;
    bool lastInputMultiLine = false;

private:
    // Takes the next expectation when it matches the call; runs its hook.
    // Returns null (after failing the test) on a mismatch.
    const TExpectation* Next(TPromptCall call, const QString& text, std::optional<TMsgKind> kind = std::nullopt)
    {
        if (expected_.empty()) {
            ADD_FAILURE() << "unexpected prompter call " << PromptCallName(call) << " \"" << text.toStdString() << "\"";
            return nullptr;
        }
        current_ = expected_.front();
        expected_.pop_front();
        if (current_.call != call) {
            ADD_FAILURE() << "prompter call " << PromptCallName(call) << " \"" << text.toStdString() << "\" where "
                          << PromptCallName(current_.call) << " was expected";
            return nullptr;
        }
        if (current_.text && *current_.text != text) {
            ADD_FAILURE() << PromptCallName(call) << " with \"" << text.toStdString() << "\" where \""
                          << current_.text->toStdString() << "\" was expected";
            return nullptr;
        }
        if (current_.kind && kind && *current_.kind != *kind) {
            ADD_FAILURE() << "message \"" << text.toStdString() << "\" of another kind than expected";
            return nullptr;
        }
        if (current_.hook)
            current_.hook();
        return &current_;
    }

    std::deque<TExpectation> expected_;
    TExpectation current_ = TExpectation(TPromptCall::Message);
};
