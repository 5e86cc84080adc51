// The clock's shared objects of a run: what every process under libfaketime finds, and what none
// of them may leave behind.
#include "tests/e2e/FaketimeShared.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using marvex::test::FaketimeShared;

namespace {

bool InSharedMemory(const QString &name)
{
    return QFile::exists(QStringLiteral("/dev/shm/") + name);
}

// A shell under libfaketime, as the stand-in that runs the Windows program is: a subshell ends,
// then a child starts and is killed, as Wine's processes are at the end of a run. Returns the
// pids of the shell and of the child.
QStringList RunShell(const QProcessEnvironment &environment)
{
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("here=$(pwd); echo $$; sh -c 'echo $$; kill -9 $$'; true")});
    if (!shell.waitForFinished(20000)) {
        return {};
    }
    return QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(FaketimeShared, NoProcessOfTheRunMakesOrLeavesAClockOfItsOwn)
{
    auto shared = std::make_unique<FaketimeShared>();
    const QStringList names = shared->variable().split(u' ');
    ASSERT_EQ(names.size(), 2);
    const QString semaphore = QStringLiteral("sem.") + names[0].mid(1);
    const QString memory = names[1].mid(1);
    ASSERT_TRUE(InSharedMemory(semaphore));
    ASSERT_TRUE(InSharedMemory(memory));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QStringLiteral("FAKETIME"))) {
            environment.remove(name);
        }
    }
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MARVEX_FAKETIME_LIB));
    environment.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2026-12-21 09:00:00 x60"));
    environment.insert(QStringLiteral("FAKETIME_SHARED"), shared->variable());
    const QStringList pids = RunShell(environment);
    ASSERT_EQ(pids.size(), 2) << "the shell did not run to its end";

    // The shell's subshell took nothing away, so the killed child made nothing of its own.
    for (const QString &pid : pids) {
        EXPECT_FALSE(InSharedMemory(QStringLiteral("sem.faketime_sem_") + pid))
            << pid.toStdString();
        EXPECT_FALSE(InSharedMemory(QStringLiteral("faketime_shm_") + pid)) << pid.toStdString();
    }
    EXPECT_TRUE(InSharedMemory(semaphore));
    shared.reset();
    EXPECT_FALSE(InSharedMemory(semaphore));
    EXPECT_FALSE(InSharedMemory(memory));
}

}  // namespace
