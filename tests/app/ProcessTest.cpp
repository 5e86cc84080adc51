// The built program as a process: its standard error going nowhere, or nowhere fast, and its
// memory closed to the user's other processes (no core file, no ptrace attach).
#include "tests/app/ProgramCopyTest.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace marvex::test;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody: a user without CAP_SYS_PTRACE

class ProcessTest : public ProgramCopyTest {
protected:
    void TearDown() override
    {
        if (program_ && program_->state() != QProcess::NotRunning) {
            program_->kill();
            program_->waitForFinished(5000);
        }
    }

    // Starts the program; setup runs in the child just before it becomes the program.
    void start(const QProcessEnvironment &env, std::function<void()> setup)
    {
        program_ = std::make_unique<QProcess>();
        program_->setProcessEnvironment(env);
        program_->setWorkingDirectory(in(QStringLiteral("cores")));
        program_->setStandardOutputFile(QProcess::nullDevice());
        program_->setChildProcessModifier(std::move(setup));
        program_->start(program(), {});
        ASSERT_TRUE(program_->waitForStarted(10000));
    }

    // SIGTERM, then the exit code; -1 when it did not exit normally in time.
    int stop()
    {
        program_->terminate();
        if (!program_->waitForFinished(20000) || program_->exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return program_->exitCode();
    }

    std::unique_ptr<QProcess> program_;
};

// ---- standard error that goes nowhere -------------------------------------------------------

// A pipe whose reader is gone (a closed terminal, "| head -c 10" done), or whose reader never
// reads and is full (a stalled journal): the log's copy there costs nothing but the lines.
TEST_F(ProcessTest, StandardErrorThatNoOneReadsNeitherEndsNorBlocksTheProgram)
{
    enum class Reader { Gone, NeverReads };
    for (const Reader reader : {Reader::Gone, Reader::NeverReads}) {
        SCOPED_TRACE(reader == Reader::Gone ? "reader gone" : "reader never reads");
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        if (reader == Reader::Gone) {
            ::close(fds[0]);
            fds[0] = -1;
        } else {
            // Filled through a description of its own, so the program's stays blocking.
            const QByteArray path = "/proc/self/fd/" + QByteArray::number(fds[1]);
            const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filler, 0);
            const QByteArray chunk(4096, 'x');
            while (::write(filler, chunk.constData(), chunk.size()) > 0) {
            }
            ASSERT_EQ(errno, EAGAIN);
            ::close(filler);
        }
        const int errorEnd = fds[1];
        start(environment(), [errorEnd] { ::dup2(errorEnd, STDERR_FILENO); });
        ::close(fds[1]);

        // The start message comes after the start-up log lines.
        EXPECT_FALSE(sim_->takeLine(kStartMessage, 60s).empty()) << "the program did not get on";
        EXPECT_EQ(askToShow(), "shown\n");
        EXPECT_EQ(program_->state(), QProcess::Running);
        EXPECT_EQ(stop(), 0) << "exit status " << program_->exitStatus() << " code "
                             << program_->exitCode();
        if (fds[0] >= 0) {
            ::close(fds[0]);
        }
    }
}

// ---- asked to end by a later start -----------------------------------------------------------

// An installer's "--quit": the running copy ends as "Завершить" ends it, the asking start returns
// once it is gone, and with none running it returns at once; both say so by exit code 0.
TEST_F(ProcessTest, QuitEndsTheRunningCopyAndReturnsOnceItIsGone)
{
    start(environment(), [] {});
    ASSERT_FALSE(sim_->takeLine(kStartMessage, 60s).empty()) << "the program did not get on";
    const auto quit = [this] {
        QProcess asking;
        asking.setProcessEnvironment(environment());
        asking.start(program(), {QStringLiteral("--quit")});
        const bool done = asking.waitForFinished(60000);
        return done && asking.exitStatus() == QProcess::NormalExit ? asking.exitCode() : -1;
    };
    EXPECT_EQ(quit(), 0);
    // Gone with its instance: nothing but the process's own end is left.
    ASSERT_TRUE(program_->waitForFinished(10000)) << "the program still runs after --quit returned";
    EXPECT_EQ(program_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_->exitCode(), 0);
    EXPECT_EQ(quit(), 0) << "with no copy running";
}

// ---- memory closed to the user's other processes --------------------------------------------

// Attaches with ptrace from a process of the program's own user; 0 or the errno.
int attachAsTheUser(pid_t pid, uid_t uid)
{
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            ::_exit(100);
        }
        if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
            ::_exit(errno);
        }
        int status = 0;
        ::waitpid(pid, &status, __WALL);
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(tracer, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString limitsLine(pid_t pid, const QString &name)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith(name.toLatin1())) {
            return QString::fromLatin1(line).simplified();
        }
    }
    return {};
}

// The program runs as another user, as it would for a user whose other processes try to read
// it; the test (root) watches from outside. Without the debugging variable the process is not
// dumpable: /proc/<pid> belongs to root, the core limit is 0, a ptrace attach by the same user
// is refused. With it, all of that is as for any program, and gcore takes a core.
TEST_F(ProcessTest, MemoryIsClosedToTheUsersOtherProcessesUnlessDebuggingIsAllowed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    const bool haveGcore = !QStandardPaths::findExecutable(QStringLiteral("gcore")).isEmpty();
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "MARVEX_ALLOW_DEBUGGING=1" : "no variable");
        // Everything the program touches belongs to its user.
        ASSERT_EQ(::chown(QFile::encodeName(root_.path()).constData(), kOtherUser, kOtherUser), 0);
        QDirIterator all(root_.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
        while (all.hasNext()) {
            ASSERT_EQ(::lchown(QFile::encodeName(all.next()).constData(), kOtherUser, kOtherUser),
                      0);
        }
        QProcessEnvironment env = environment();
        if (allowed) {
            env.insert(QStringLiteral("MARVEX_ALLOW_DEBUGGING"), QStringLiteral("1"));
        }
        // The sanitizer would switch core files off by itself and hide what the program does.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                       + QStringLiteral(":disable_coredump=0"));
        start(env, [] {
            const struct rlimit any = {RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &any);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0
                || ::setuid(kOtherUser) != 0) {
                ::_exit(100);
            }
        });
        ASSERT_FALSE(sim_->takeLine(kStartMessage, 60s).empty()) << "the program did not start";
        const pid_t pid = static_cast<pid_t>(program_->processId());

        struct stat st = {};
        ASSERT_EQ(
            ::stat(QByteArray("/proc/" + QByteArray::number(pid) + "/status").constData(), &st), 0);
        EXPECT_EQ(st.st_uid, allowed ? kOtherUser : 0u)
            << "/proc/<pid> belongs to root only when not dumpable";
        const QString core = limitsLine(pid, QStringLiteral("Max core file size"));
        EXPECT_EQ(core.startsWith(QStringLiteral("Max core file size 0 0 ")), !allowed)
            << core.toStdString();
        EXPECT_EQ(attachAsTheUser(pid, kOtherUser), allowed ? 0 : EPERM);

        if (haveGcore) {
            // Only the notes and headers go into the core: a sanitizer build maps terabytes of
            // shadow memory, and a full core of it would fill the disk.
            QFile filter(QStringLiteral("/proc/%1/coredump_filter").arg(pid));
            if (allowed) {
                ASSERT_TRUE(filter.open(QIODevice::WriteOnly) && filter.write("0x0\n") == 4);
            }
            filter.close();
            QProcess gcore;
            gcore.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0
                    || ::setuid(kOtherUser) != 0) {
                    ::_exit(100);
                }
            });
            gcore.setProcessChannelMode(QProcess::MergedChannels);
            const QString prefix = in(QStringLiteral("cores/taken"));
            gcore.start(QStringLiteral("gcore"),
                        {QStringLiteral("-o"), prefix, QString::number(pid)});
            ASSERT_TRUE(gcore.waitForFinished(60000));
            const QString taken = prefix + QLatin1Char('.') + QString::number(pid);
            EXPECT_EQ(QFileInfo::exists(taken), allowed) << gcore.readAll().toStdString();
            QFile::remove(taken);
        }
        EXPECT_EQ(stop(), 0);
        const QString log = QString::fromUtf8(program_->readAllStandardError());
        EXPECT_EQ(log.contains(QStringLiteral("Дампы памяти и подключение отладчика разрешены")),
                  allowed);
        EXPECT_FALSE(log.contains(QStringLiteral("Не удалось защитить память процесса")));
    }
    if (!haveGcore) {
        GTEST_SKIP() << "gcore (gdb) is not installed: the core was not taken";
    }
}

}  // namespace
