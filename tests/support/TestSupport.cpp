// Test entry point shared by every layer's test executable.  Tests that touch
// widgets get a QApplication, those that render text a QGuiApplication, the
// rest a QCoreApplication.  Both run on the offscreen platform unless the caller chose another.
#include "platform/Job.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if __has_include(<QApplication>)
#include <QApplication>
using TestApplication = QApplication;
#elif __has_include(<QGuiApplication>)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // As the program does once its event loop has ended: a preview a dialog
    // left running is waited for and freed, not reported as a leak.
    TJob::WaitForDetachedJobs();
    return result;
}
