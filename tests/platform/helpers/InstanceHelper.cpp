// A stand-in for the program's start: takes the single-instance lock and runs
// the start-up rule against the queue file of a given base folder, as the
// main window does.  Used by the platform tests to run real processes.
//
//   korvane_instance_helper LOCKNAME BASEDIR [--hold] [ARGUMENT]...
//
// LOCKNAME "-" takes the lock of the queue file's folder, as the program does.
// Prints "first" or "second".  A first instance with --hold then keeps the
// lock until its standard input closes, and prints "activated" whenever a
// later start asks for the running window.  Exit code 0 for a first
// instance, 3 for a second one.
#include "platform/FileNames.h"
#include "platform/SingleInstance.h"
#include "settings/AppPaths.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QString lockName = QString::fromUtf8(argv[1]);
    SetBaseFolder(QString::fromUtf8(argv[2]));
    int next = 3;
    const bool hold = argc > next && QByteArray(argv[next]) == "--hold";
    if (hold)
        ++next;
    // The arguments as their bytes, as the program takes them.
    QStringList arguments;
    for (int i = next; i < argc; ++i)
        arguments.append(DecodeFileName(QByteArray(argv[i])));
    if (lockName == QLatin1String("-")) {
        const QString queue = QueueFilePath();
        lockName = TSingleInstance::NameForFolder(queue.left(queue.lastIndexOf(QLatin1Char('/'))));
    }

    TSingleInstance instance(lockName, QueueFilePath());
    const bool first = RunSingleInstanceRule(instance, arguments, QueueFilePath());
    std::printf("%s\n", first ? "first" : "second");
    std::fflush(stdout);
    if (first && hold) {
        instance.ListenForStarts([] {
            std::printf("activated\n");
            std::fflush(stdout);
        });
        QSocketNotifier input(0, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char buf[64];
            if (::read(0, buf, sizeof buf) <= 0)
                app.quit();
        });
        app.exec();
    }
    return first ? 0 : 3;
}
