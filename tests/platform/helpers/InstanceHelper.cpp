// A stand-in for the program's start: takes the single-instance lock and runs
// the start-up rule against the queue file of a given base folder, as the
// main window does.  Used by the platform tests to run real processes.
//
//   korvane_instance_helper LOCKNAME BASEDIR [--hold] [ARGUMENT]
//
// Prints "first" or "second".  A first instance with --hold then keeps the
// lock until its standard input closes.  Exit code 0 for a first instance,
// 3 for a second one.
#include "settings/AppPaths.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return 2;
    const QString lockName = args.takeFirst();
    SetBaseFolder(args.takeFirst());
    const bool hold = !args.isEmpty() && args.first() == QLatin1String("--hold");
    if (hold)
        args.removeFirst();
    const QString argument = args.value(0);

    TSingleInstance instance(lockName);
    const bool first = RunSingleInstanceRule(instance, argument, QueueFilePath());
    std::printf("%s\n", first ? "first" : "second");
    std::fflush(stdout);
    if (first && hold) {
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
    }
    return first ? 0 : 3;
}
