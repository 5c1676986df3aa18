// The names of queued pages: a page of a TIFF, PDF or archive by its page
// name, and the folder, file name and base name (the outputs' stem) of each,
// split and glue letters included.
#include "session/PageNames.h"

#include "support/FileBytes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane_names;

TEST(PageNames, PagesOfManyPageFilesAreNamedAfterTheirPage)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    // The files need only be there: names are told apart by what exists.
    for (const char* f : {"book.tif", "scan.pdf", "vol.cbz", "a#1.jpg"})
        Spit(d + QLatin1Char('/') + QString::fromLatin1(f), "x");
    struct Case {
        const char* name;  // below d
        const char* file;  // FileNameOf
        const char* base;  // BaseNameOf
        const char* partB; // PartName(name, 'b'), below d
    };
    const Case cases[] = {
        {"book.tif#3", "book.tif#3", "book#0003", "book.tif#3b"},
        {"book.tif#3a", "book.tif#3a", "book#0003a", "book.tif#3ab"},
        {"book.tif#12_", "book.tif#12_", "book#0012_", "book.tif#12_b"},
        {"scan.pdf#10000", "scan.pdf#10000", "scan#10000", "scan.pdf#10000b"},
        {"vol.cbz#ch1/p002.jpg", "vol.cbz#ch1/p002.jpg", "vol#p002", "vol.cbz#ch1/p002b.jpg"},
        {"vol.cbz#a.tif#2", "vol.cbz#a.tif#2", "vol#a#0002", "vol.cbz#a.tif#2b"},
        {"vol.cbz#a.tif#2b", "vol.cbz#a.tif#2b", "vol#a#0002b", "vol.cbz#a.tif#2bb"},
        // A page file whose name holds "#" stays a page file.
        {"a#1.jpg", "a#1.jpg", "a#1", "a#1b.jpg"},
        {"p001.jpg", "p001.jpg", "p001", "p001b.jpg"},
    };
    for (const Case& c : cases) {
        const QString name = d + QLatin1Char('/') + QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderOf(name), d);
        EXPECT_EQ(FileNameOf(name), QString::fromUtf8(c.file));
        EXPECT_EQ(BaseNameOf(name), QString::fromUtf8(c.base));
        EXPECT_EQ(PartName(name, QLatin1Char('b')), d + QLatin1Char('/') + QString::fromUtf8(c.partB));
        EXPECT_EQ(ReplaceExtension(name, QStringLiteral(".png")),
                  d + QLatin1Char('/') + QString::fromUtf8(c.base) + QStringLiteral(".png"));
    }
    // A dropped folder lists the files of many pages with the page files.
    Spit(d + QStringLiteral("/notes.txt"), "x");
    QStringList listed;
    ListImageFiles(d, listed);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{d + "/a#1.jpg", d + "/book.tif", d + "/scan.pdf", d + "/vol.cbz"}));
}
