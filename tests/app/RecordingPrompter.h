// A TPrompter that answers every question from a script and records what was
// asked, including the filters, preview flag, captions and preselected filter
// index the window passes (which the strict scripted prompter does not keep);
// window tests run headless.  Unscripted questions answer as a
// closed box would (Cancel, or OK / No when there is no Cancel).
#pragma once

#include "dialogs/Prompter.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

class RecordingPrompter : public TPrompter
{
public:
    struct Asked {
        TMsgKind kind;
        QString text;
        int buttons;
        QString caption;
    };
    std::vector<Asked> messages;         // every message box shown
    std::deque<TModalResult> answers;    // answers to message boxes, in order
    std::deque<QStringList> openAnswers; // answers to the open dialog
    struct OpenCall {
        QString startDir, filter;
        bool preview;
    };
    std::vector<OpenCall> openCalls;
    struct SaveAnswer {
        QString name;
        int filterIndex;
    };
    std::deque<SaveAnswer> saveAnswers;
    struct SaveCall {
        QString startName, filter;
        int filterIndex;
    };
    std::vector<SaveCall> saveCalls;
    std::deque<QString> inputAnswers;
    std::optional<TLevelsParams> levelsAnswer; // none: the levels dialog is cancelled
    std::optional<TResizeAnswer> resizeAnswer; // none: the resize dialog is cancelled
    std::vector<TResizeRequest> resizeRequests;
    int settingsShown = 0;

    QStringList MessageTexts() const
    {
        QStringList l;
        for (const auto& m : messages)
            l.append(m.text);
        return l;
    }

    TModalResult Message(QWidget*, TMsgKind kind, const QString& text, int buttons,
                         const QString& caption = QString()) override
    {
        messages.push_back({kind, text, buttons, caption});
        if (!answers.empty()) {
            const TModalResult r = answers.front();
            answers.pop_front();
            return r;
        }
        if (buttons & mbCancel)
            return TModalResult::Cancel;
        if (buttons & mbNo)
            return TModalResult::No;
        return TModalResult::OK;
    }
    QStringList OpenFiles(QWidget*, const QString& startDir, const QString& filter, bool preview) override
    {
        openCalls.push_back({startDir, filter, preview});
        if (openAnswers.empty())
            return {};
        QStringList r = openAnswers.front();
        openAnswers.pop_front();
        return r;
    }
    QString SaveFile(QWidget*, const QString& startName, const QString& filter, int& filterIndex) override
    {
        saveCalls.push_back({startName, filter, filterIndex});
        if (saveAnswers.empty())
            return {};
        const SaveAnswer a = saveAnswers.front();
        saveAnswers.pop_front();
        filterIndex = a.filterIndex;
        return a.name;
    }
    bool ChooseFont(QWidget*, TFontChoice&) override { return false; }
    bool ShowLevels(QWidget*, const std::array<int, 256>&, int, TLevelsParams& params) override
    {
        if (!levelsAnswer)
            return false;
        params = *levelsAnswer;
        return true;
    }
    bool RunResize(QWidget*, const TResizeRequest& request, TResizeAnswer& answer) override
    {
        resizeRequests.push_back(request);
        if (!resizeAnswer)
            return false;
        answer = *resizeAnswer;
        return true;
    }
    std::optional<TEReaderChoice> ereaderAnswer; // none: the e-reader dialog is cancelled
    std::vector<TEReaderChoice> ereaderRequests;
    bool RunEReader(QWidget*, const TVelDIB&, int, TEReaderChoice& choice) override
    {
        ereaderRequests.push_back(choice);
        if (!ereaderAnswer)
            return false;
        choice = *ereaderAnswer;
        return true;
    }
    std::optional<TExportChoice> exportAnswer; // none: the export dialog is cancelled
    std::vector<TExportChoice> exportRequests;
    bool RunExport(QWidget*, TExportChoice& choice) override
    {
        exportRequests.push_back(choice);
        if (!exportAnswer)
            return false;
        const int saved = choice.savedPages;
        choice = *exportAnswer;
        choice.savedPages = saved;
        return true;
    }
    std::optional<int> numberAnswer; // none: the question is cancelled
    std::vector<int> numberAsked;    // the value each question started from
    bool AskNumber(QWidget*, const QString&, const QString&, int, int, int& value) override
    {
        numberAsked.push_back(value);
        if (!numberAnswer)
            return false;
        value = *numberAnswer;
        return true;
    }
    std::optional<TBinarizeOptions> binarizeAnswer; // none: the black-and-white dialog is cancelled
    std::vector<TBinarizeOptions> binarizeRequests;
    bool RunBinarize(QWidget*, const TVelDIB&, TBinarizeOptions& options) override
    {
        binarizeRequests.push_back(options);
        if (!binarizeAnswer)
            return false;
        options = *binarizeAnswer;
        return true;
    }
    void InputString(QWidget*, QPoint, bool, QString& text) override
    {
        if (!inputAnswers.empty()) {
            text = inputAnswers.front();
            inputAnswers.pop_front();
        }
    }
    void ShowSettings(QWidget*) override { ++settingsShown; }
    std::deque<QString> folderAnswers; // answers to the folder dialog, in order
    QString SelectFolder(QWidget*, const QString&) override
    {
        if (folderAnswers.empty())
            return {};
        const QString r = folderAnswers.front();
        folderAnswers.pop_front();
        return r;
    }
    // The batch dialog's answer: the recipe text, none for Cancel.
    std::optional<QString> recipeAnswer;
    QString recipeShown; // the recipe the dialog was opened with
    bool EditRecipe(QWidget*, QString& text, QString& path) override
    {
        recipeShown = text;
        if (!recipeAnswer)
            return false;
        text = *recipeAnswer;
        path.clear();
        return true;
    }
    // What the batch dialog was told, and whether the page on screen is
    // taken too.
    TBatchRequest batchShown;
    bool takeCurrentAnswer = false;
    bool EditBatch(QWidget* parent, TBatchRequest& request) override
    {
        batchShown = request;
        if (!EditRecipe(parent, request.text, request.path))
            return false;
        request.takeCurrent = takeCurrentAnswer;
        return true;
    }
};
