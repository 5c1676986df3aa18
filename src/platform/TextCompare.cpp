#include "platform/TextCompare.h"

#include <QCollator>

#include <algorithm>

namespace
{

// One collator per thread: QCollator is not safe to share between threads.
const QCollator& Collator()
{
    thread_local const QCollator collator = [] {
        QCollator c; // the user's locale
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        return c;
    }();
    return collator;
}

} // namespace

int CompareTextNoCase(const QString& a, const QString& b)
{
    const int r = Collator().compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void SortTextNoCase(QStringList& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return CompareTextNoCase(a, b) < 0; });
}
