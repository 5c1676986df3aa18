// A private folder for temporary page files: made inside the system's
// temporary folder with mode 0700 and a name no other user can predict, so
// no one else can read the pages or plant a file or link under a name we are
// about to write.  The object removes the folder and everything in it when it
// is destroyed.
#pragma once

#include <QString>

#include <memory>

class QTemporaryDir;

class TPrivateTempFolder
{
public:
    TPrivateTempFolder();
    ~TPrivateTempFolder();
    TPrivateTempFolder(const TPrivateTempFolder&) = delete;
    TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;

    bool IsValid() const;
    // The folder, without a trailing "/"; empty when it could not be made.
    QString Path() const;
    // "<folder>/Tmp1.TMP": where a glue keeps its first page.
    QString PagePath() const;
    // A new "<folder>/Tmp<n>.TMP" name for a split part: different from
    // PagePath, from every name this object gave before and from every file
    // present in the folder.  The file is not created.
    QString MakePartPath();

    // Removes the folders that runs of this user which no longer exist left
    // behind (a crash skips the destructor).  Returns how many were removed.
    static int RemoveStaleFolders();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    int next_ = 2;
};
