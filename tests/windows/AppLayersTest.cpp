#include "platform/AutostartEntry.h"
#include "app/ConnectionSettingsDialog.h"
#include "app/DesktopTrayImage.h"
#include "app/EnvelopeImages.h"
#include "app/ErrorReport.h"
#include "app/TForm1.h"
#include "core/Error.h"
#include "settings/PasswordProtector.h"
#include "platform/LocalTimeText.h"
#include "app/MarvexApplication.h"
#include "platform/ProcessProtection.h"
#include "platform/SingleInstance.h"
#include "platform/StandardErrorMirror.h"
#include "platform/TerminationSignals.h"
#include "http/HttpSession.h"
#include "settings/OptionsFile.h"
#include "tests/support/ScriptedServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <functional>
#include <mutex>
#include <thread>

#include <io.h>
#include <windows.h>
#include <aclapi.h>

namespace marvex {
namespace {

using test::httpAnswer;
using test::Reply;
using test::ScriptedServer;

// A loaded machine under Wine is slow; only a failing test waits this long.
bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST(SingleInstance, ALaterStartEndsAndTheFirstIsAskedToShowItsWindow)
{
    SingleInstance first;
    ASSERT_TRUE(first.problem().isEmpty()) << first.problem().toStdString();
    ASSERT_EQ(first.claim(), SingleInstance::Start::First);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    {
        SingleInstance second;
        EXPECT_EQ(second.claim(), SingleInstance::Start::AlreadyRunning);
    }
    EXPECT_TRUE(waitFor([&] { return shown.count() == 1; }));
    QString problem;
    EXPECT_TRUE(SingleInstance::kernelObjectName(problem).startsWith(
        QLatin1String("Local\\marvex-monitor-S-1-")));
}

TEST(SingleInstance, TheObjectGoesWithItsOwner)
{
    {
        SingleInstance first;
        ASSERT_EQ(first.claim(), SingleInstance::Start::First);
    }
    SingleInstance next;
    EXPECT_EQ(next.claim(), SingleInstance::Start::First);
}

// Every path the window shows, as a Windows user reads it: the start-up hints about
// marvex-monitor.conf, "настройки сохранены в", the connection dialog, and the texts of the
// error box (a settings file that cannot be written).
TEST(ShownPaths, TheWindowWritesEveryPathWithBackslashes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString qtForm = dir.path();  // as Qt gives it, with "/"
    const QString windowsForm = QDir::toNativeSeparators(qtForm);
    ASSERT_NE(qtForm, windowsForm);
    {
        QFile conf(dir.filePath(QStringLiteral("marvex-monitor.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("Unknown=1\r\n");  // a line not understood, and no SiteHost
    }
    TForm1Options options;
    options.appDir = qtForm;
    options.environment = QProcessEnvironment();
    options.trayAvailable = [] { return false; };
    TForm1 form(options);
    form.show();
    const auto logText = [&] { return form.Memo1->toPlainText(); };
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("SiteHost")); }))
        << logText().toStdString();
    form.saveoptions();
    ASSERT_TRUE(
        waitFor([&] { return logText().contains(QStringLiteral("настройки сохранены в ")); }));
    const QString log = logText();
    const QString conf = windowsForm + QStringLiteral("\\marvex-monitor.conf");
    EXPECT_TRUE(log.contains(QStringLiteral("файла ") + conf)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("в файле ") + conf)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("настройки сохранены в ") + windowsForm
                             + QStringLiteral("\\options.ini")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(qtForm)) << log.toStdString();

    ConnectionSettingsDialog dialog(form.settingsDir(), QProcessEnvironment());
    QStringList labels;
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        labels << label->text();
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Файл настроек: ") + conf))
        << labels.join(u'|').toStdString();

    // What the error box would show when a save fails.
    const QString folder = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/options.ini")));
    try {
        writeOptionsFile(folder + QStringLiteral("/options.ini"), {QStringLiteral("1")});
        ADD_FAILURE() << "a folder in the place of options.ini was written";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(folder)
                                         + QStringLiteral("\\options.ini")))
            << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(qtForm)) << e.message().toStdString();
    }
    form.close();
}

TEST(LocalTimeText, TheRegionalFormatOfTheLocalTime)
{
    const std::time_t when = 1700000000 + 3 * 60 + 7;  // some local hour, minute 16, second 27
    const QDateTime local = QDateTime::fromSecsSinceEpoch(when).toLocalTime();
    const QString text = localTimeText(when);
    EXPECT_NE(text.indexOf(local.toString(QStringLiteral("mm:ss"))), -1) << text.toStdString();
    const QString hour12 =
        QString::number(local.time().hour() % 12 == 0 ? 12 : local.time().hour() % 12);
    const QString hour24 = QString::number(local.time().hour());
    EXPECT_TRUE(text.contains(hour24) || text.contains(hour12)) << text.toStdString();
    EXPECT_NE(localTimeText(when + 3600), text);
    EXPECT_FALSE(text.contains(QLatin1Char('%')));
}

// The box is the system's own; a timer of the program must go on ticking behind it. Here the
// ticks find the box, check its text and press its button.
TEST(ErrorReport, TheSystemBoxShowsTheTextAndTimersTickBehindIt)
{
    struct Seen {
        QString title, text;
        int ticks = 0;
    } seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&seen] {
        ++seen.ticks;
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM param) -> BOOL {
                wchar_t className[32] = {};
                ::GetClassNameW(hwnd, className, 32);
                if (std::wstring(className) != L"#32770") {
                    return TRUE;
                }
                auto *s = reinterpret_cast<Seen *>(param);
                wchar_t buffer[512] = {};
                ::GetWindowTextW(hwnd, buffer, 512);
                s->title = QString::fromWCharArray(buffer);
                ::EnumChildWindows(
                    hwnd,
                    [](HWND child, LPARAM p) -> BOOL {
                        wchar_t text[512] = {};
                        ::GetWindowTextW(child, text, 512);
                        const QString t = QString::fromWCharArray(text);
                        if (t.contains(QStringLiteral("сломалось"))) {
                            reinterpret_cast<Seen *>(p)->text = t;
                        }
                        return TRUE;
                    },
                    param);
                if (s->ticks >= 3) {
                    ::PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&seen));
    });
    timer.start(100);
    reportError(QStringLiteral("Всё сломалось"));
    timer.stop();
    EXPECT_GE(seen.ticks, 3);
    EXPECT_EQ(seen.text, QStringLiteral("Всё сломалось."));
    EXPECT_FALSE(seen.title.isEmpty());
}

// The user's Run value names the program quoted, so a folder with blanks still starts, and
// starts it in the tray; turning it off twice is no error. Whatever was there before the test is
// put back.
TEST(Autostart, TheRunValueOfTheUserNamesTheProgramQuoted)
{
    const bool before = autostartEnabled();
    const QString program = QStringLiteral("C:/Program Files/marvex monitor/marvex-monitor.exe");
    setAutostart(true, program);
    EXPECT_TRUE(autostartEnabled());
    wchar_t value[512] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             L"marvex-monitor", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(QString::fromWCharArray(value),
              QStringLiteral("\"C:\\Program Files\\marvex monitor\\marvex-monitor.exe\" --tray"));
    EXPECT_TRUE(autostartEntryPath().startsWith(QLatin1String("HKEY_CURRENT_USER\\Software")));
    setAutostart(false, program);
    EXPECT_FALSE(autostartEnabled());
    EXPECT_NO_THROW(setAutostart(false, program));
    if (before) {
        setAutostart(true, QCoreApplication::applicationFilePath());
    }
}

// As Windows does at a log-off: every top-level window of the program is asked, then told.
void endSession(BOOL ending)
{
    struct Step {
        UINT message;
        WPARAM wParam;
    };
    for (const Step step : {Step{WM_QUERYENDSESSION, 0}, Step{WM_ENDSESSION, WPARAM(ending)}}) {
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM p) -> BOOL {
                const auto *s = reinterpret_cast<const Step *>(p);
                ::SendMessageW(hwnd, s->message, s->wParam, ENDSESSION_LOGOFF);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&step));
    }
}

TEST(TerminationSignals, TheSessionEndAsksForTheCloseWhileTheMessageIsHandled)
{
    TerminationSignals termination;
    int requests = 0;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, [&] { ++requests; });
    QWidget window;  // shown, then hidden behind the tray icon, as after a sign-in
    window.show();
    window.hide();
    endSession(FALSE);  // called off
    EXPECT_EQ(requests, 0);
    endSession(TRUE);
    EXPECT_EQ(requests, 1);  // before SendMessage returned, not on some later event
    endSession(TRUE);
    EXPECT_EQ(requests, 1);
}

// Windows asks the top-level windows of every thread of the program, this one's among them.
// Called from another thread while this one is held up in a request, it asks the other threads'
// windows only: a message sent to this thread's would wait for the request to end.
void endSessionOutside(DWORD busyThread, BOOL ending)
{
    struct Walk {
        DWORD busy;
        UINT message;
        WPARAM wParam;
    };
    for (const UINT message : {UINT(WM_QUERYENDSESSION), UINT(WM_ENDSESSION)}) {
        Walk walk{busyThread, message, message == WM_ENDSESSION ? WPARAM(ending) : 0};
        ::EnumWindows(
            [](HWND hwnd, LPARAM p) -> BOOL {
                const auto *w = reinterpret_cast<const Walk *>(p);
                DWORD process = 0;
                const DWORD thread = ::GetWindowThreadProcessId(hwnd, &process);
                if (process == ::GetCurrentProcessId() && thread != w->busy) {
                    ::SendMessageW(hwnd, w->message, w->wParam, ENDSESSION_LOGOFF);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&walk));
    }
}

TEST(TerminationSignals, TheSessionEndMakesARequestInProgressGiveWay)
{
    ScriptedServer site;
    Reply never;
    never.hang = true;
    site.enqueue(never);
    site.enqueue(httpAnswer("200 OK", {}, "after"));
    const QString url = QStringLiteral("http://") + site.hostPort() + QStringLiteral("/");
    HttpSession http;
    const DWORD gui = ::GetCurrentThreadId();
    {
        TerminationSignals termination;
        endSessionOutside(gui, FALSE);  // asked, then called off: requests still run
        std::thread session([&site, gui] {
            while (site.requests().empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            endSessionOutside(gui, TRUE);
        });
        // The client's own limits (half a minute for a read) are far from what ends it here.
        try {
            http.Get(url);
            ADD_FAILURE() << "the request that never ends returned";
        } catch (const TransportError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Request aborted: the program is ending"));
        }
        session.join();
        EXPECT_THROW(http.Get(url), TransportError);  // and so does every later one
        EXPECT_EQ(site.requests().size(), 1u);
    }
    EXPECT_EQ(http.Get(url), QStringLiteral("after"));  // until the object is gone
}

// An anonymous pipe, as a starter hands one over for standard error, with a small buffer.
struct ErrorPipe {
    ErrorPipe()
    {
        ::CreatePipe(&read, &write, nullptr, 4096);
        fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write), 0);
    }
    ~ErrorPipe()
    {
        closeWriteEnd();
        ::CloseHandle(read);
    }
    void closeWriteEnd()
    {
        if (fd >= 0) {
            ::_close(fd);
        }
        fd = -1;
    }
    // Reads until the write end is closed, handing each piece over as it comes.
    void readAll(const std::function<void(const char *, DWORD)> &take) const
    {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            take(buffer, got);
        }
    }

    HANDLE read = nullptr, write = nullptr;
    int fd = -1;
};

QString numberedLine(int i)
{
    return QStringLiteral("строка %1 ").arg(i) + QString(200, QLatin1Char('x'));
}

// The lines of a reader that starts reading only when told; it ends at the pipe's end.
class LateReader {
public:
    explicit LateReader(ErrorPipe &pipe) : pipe_(pipe) {}
    void start()
    {
        thread_ = std::thread([this] {
            pipe_.readAll([this](const char *bytes, DWORD size) {
                const std::lock_guard<std::mutex> lock(mutex_);
                text_.append(bytes, size);
            });
        });
    }
    bool holds(const std::string &bytes)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return text_.find(bytes) != std::string::npos;
    }
    std::vector<std::string> lines()
    {
        pipe_.closeWriteEnd();
        thread_.join();
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t end; (end = text_.find('\n', from)) != std::string::npos; from = end + 1) {
            lines.push_back(text_.substr(from, end - from));
        }
        EXPECT_EQ(from, text_.size()) << "a line cut short at the end";
        return lines;
    }

private:
    ErrorPipe &pipe_;
    std::thread thread_;
    std::mutex mutex_;
    std::string text_;
};

// A burst smaller than what the mirror keeps for a slow reader comes whole and in order, even
// when the pipe is full long before the reader starts reading.
TEST(StandardErrorMirror, ABurstReachesALateReaderWholeAndInOrder)
{
    ErrorPipe pipe;
    ASSERT_GE(pipe.fd, 0);
    LateReader reader(pipe);
    auto mirror = std::make_unique<StandardErrorMirror>(pipe.fd);
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        mirror->write(numberedLine(i) + QStringLiteral("\r\nконец"));
        expected.push_back((numberedLine(i) + QStringLiteral("  конец")).toStdString());
    }
    reader.start();
    mirror.reset();  // once all it was given is written
    EXPECT_EQ(reader.lines(), expected);
}

// At the program's end the lines handed over are waited for: not past the limit while the reader
// reads nothing, and until the last is written once it reads. What the test writes after the
// flush comes after all of them: the reader's own pace does not matter.
TEST(StandardErrorMirror, FlushWaitsForTheLinesHandedOverWithinItsLimit)
{
    ErrorPipe pipe;
    ASSERT_GE(pipe.fd, 0);
    LateReader reader(pipe);
    StandardErrorMirror mirror(pipe.fd);
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {  // 8 KB against a pipe of 4 KB
        mirror.write(numberedLine(i));
        expected.push_back(numberedLine(i).toStdString());
    }
    EXPECT_FALSE(mirror.flush(std::chrono::milliseconds(200))) << "no reader, yet all written";
    reader.start();
    ASSERT_TRUE(mirror.flush(std::chrono::seconds(30)));
    const char after[] = "after the flush\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe.write, after, DWORD(sizeof after - 1), &written, nullptr));
    expected.push_back("after the flush");
    EXPECT_EQ(reader.lines(), expected) << "flush returned before the last line";
}

// Nothing reads the pipe while the lines are written: each write returns all the same (the
// test would hang here otherwise), and what did not fit is counted. Once the reader reads, the
// lines written after ("после N", until one has come) bring the count: every line either came
// whole and in its place, or is in the count said where it was missed.
TEST(StandardErrorMirror, AReaderThatStopsReadingCostsLinesNeverAWait)
{
    ErrorPipe pipe;
    ASSERT_GE(pipe.fd, 0);
    LateReader reader(pipe);
    auto mirror = std::make_unique<StandardErrorMirror>(pipe.fd);
    const int total = 2000;  // 420 KB against a pipe of 4 KB
    for (int i = 0; i < total; ++i) {
        mirror->write(numberedLine(i));
    }
    reader.start();
    int after = 0;
    while (!reader.holds("\nпосле ")) {
        mirror->write(QStringLiteral("после %1").arg(after++));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mirror.reset();

    const std::string notePrefix = "(в stderr не попало строк журнала: ";
    const std::string afterPrefix = "после ";
    int next = 0, lost = 0, arrived = 0;
    for (const std::string &line : reader.lines()) {
        if (line.rfind(notePrefix, 0) == 0 && line.back() == ')') {
            const int count = std::atoi(line.c_str() + notePrefix.size());
            EXPECT_GT(count, 0) << line;
            next += count;
            lost += count;
        } else if (line.rfind(afterPrefix, 0) == 0) {
            ASSERT_EQ(total + std::atoi(line.c_str() + afterPrefix.size()), next) << line;
            ++next;
        } else {
            ASSERT_EQ(line, numberedLine(next).toStdString());
            ++next;
            ++arrived;
        }
    }
    EXPECT_GT(next, total);  // every numbered line came or was counted
    EXPECT_GT(lost, 0);
    EXPECT_GT(arrived, 0);
}

// A copy of this test program that protects itself as the program does at start, says
// "ready <its image base> <the protection's log line>" and waits until its input ends.
class ProtectedChild {
public:
    explicit ProtectedChild(const char *mode, bool allowDebugging = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(kAllowDebuggingVariable));
        if (allowDebugging) {
            env.insert(QString::fromLatin1(kAllowDebuggingVariable), QStringLiteral("1"));
        }
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--protection-child"), QString::fromLatin1(mode)});
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        const QString said = QString::fromUtf8(process_.readLine()).trimmed();
        if (said.startsWith(QLatin1String("ready "))) {
            imageBase_ = said.section(QLatin1Char(' '), 1, 1).toULongLong(nullptr, 16);
            line_ = said.section(QLatin1Char(' '), 2);
        }
    }
    ~ProtectedChild()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
        }
        process_.waitForFinished(5000);
    }

    bool ready() const { return imageBase_ != 0; }
    DWORD pid() const { return DWORD(process_.processId()); }
    const QString &line() const { return line_; }
    quintptr imageBase() const { return imageBase_; }
    QProcess &process() { return process_; }

private:
    QProcess process_;
    quintptr imageBase_ = 0;
    QString line_;
};

int protectionChild(const char *mode)
{
    const QString line = protectProcessMemory();
    std::printf("ready %llx %s\n",
                static_cast<unsigned long long>(quintptr(::GetModuleHandleW(nullptr))),
                line.toUtf8().constData());
    std::fflush(stdout);
    if (std::strcmp(mode, "crash") == 0) {
        *static_cast<volatile int *>(nullptr) = 1;
    }
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}

std::vector<unsigned char> userSid()
{
    HANDLE token = nullptr;
    std::vector<unsigned char> buffer(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
    DWORD size = 0;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const bool known =
        ::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
    ::CloseHandle(token);
    if (!known) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

// What the process's DACL grants: the user's access mask, and whether it grants anything to
// someone other than the user and SYSTEM. A process without a DACL grants everyone everything.
struct Granted {
    bool read = false;
    ACCESS_MASK user = 0;
    bool others = false;
};

Granted grantedBy(DWORD pid)
{
    Granted granted;
    HANDLE process = ::OpenProcess(READ_CONTROL, FALSE, pid);  // the owner's own right
    if (!process) {
        return granted;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    granted.read = ::GetSecurityInfo(process, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, &dacl, nullptr, &sd)
                   == ERROR_SUCCESS;
    ::CloseHandle(process);
    std::vector<unsigned char> user = userSid();
    alignas(SID) unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
    if (granted.read && !dacl) {
        granted.user = ~ACCESS_MASK(0);
        granted.others = true;
    }
    for (DWORD i = 0; granted.read && dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void **>(&ace))
            || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        const PSID sid = &ace->SidStart;
        if (::EqualSid(sid, user.data())) {
            granted.user |= ace->Mask;
        } else if (!::EqualSid(sid, system)) {
            granted.others = true;
        }
    }
    ::LocalFree(sd);
    return granted;
}

// Opens the process with the rights asked for; the error of a refusal, or 0.
DWORD openError(DWORD pid, DWORD access)
{
    HANDLE process = ::OpenProcess(access, FALSE, pid);
    if (!process) {
        return ::GetLastError();
    }
    ::CloseHandle(process);
    return 0;
}

TEST(ProcessProtection, TheUsersOtherProgramsMayEndTheProcessButNotReachIntoIt)
{
    ProtectedChild child("wait");
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(child.line(), QString()) << child.line().toStdString();

    const Granted granted = grantedBy(child.pid());
    ASSERT_TRUE(granted.read);
    EXPECT_EQ(granted.user,
              ACCESS_MASK(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE))
        << std::hex << granted.user;
    EXPECT_FALSE(granted.others);

    // What reading the memory or running code in the process would take, each refused.
    const struct {
        const char *what;
        DWORD access;
    } refused[] = {
        {"read its memory", PROCESS_VM_READ},
        {"write its memory", PROCESS_VM_OPERATION | PROCESS_VM_WRITE},
        {"start a thread in it", PROCESS_CREATE_THREAD},
        {"copy its handles", PROCESS_DUP_HANDLE},
        {"everything", PROCESS_ALL_ACCESS},
    };
    for (const auto &row : refused) {
        EXPECT_EQ(openError(child.pid(), row.access), DWORD(ERROR_ACCESS_DENIED)) << row.what;
    }

    // A task manager may still see, wait for and end it.
    HANDLE process = ::OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, child.pid());
    ASSERT_NE(process, nullptr) << ::GetLastError();
    EXPECT_TRUE(::TerminateProcess(process, 7));
    EXPECT_EQ(::WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    ::CloseHandle(process);
}

TEST(ProcessProtection, AllowedDebuggingLeavesTheProcessOpenToItsUserAndSaysSo)
{
    ProtectedChild child("wait", true);
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(child.line(), QStringLiteral("Дампы памяти и подключение отладчика разрешены "
                                           "(MARVEX_ALLOW_DEBUGGING): пароль и токен бота могут "
                                           "попасть в дамп."));
    HANDLE process = ::OpenProcess(PROCESS_VM_READ, FALSE, child.pid());
    ASSERT_NE(process, nullptr) << ::GetLastError();
    char head[2] = {};
    SIZE_T read = 0;
    EXPECT_TRUE(::ReadProcessMemory(process, reinterpret_cast<const void *>(child.imageBase()),
                                    head, sizeof head, &read));
    EXPECT_EQ(std::string(head, read), "MZ");
    ::CloseHandle(process);
}

// Stands in for a postmortem debugger, such as one that takes a dump of a crashed program
// (procdump -i): it is started the same way, and leaves a file to say it was.
class PostmortemDebugger {
public:
    explicit PostmortemDebugger(const QString &marker)
    {
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                          &key_, nullptr);
        if (!key_) {
            return;
        }
        debugger_ = saved(L"Debugger");
        auto_ = saved(L"Auto");
        const QString command =
            QStringLiteral("\"%1\" --postmortem-debugger \"%2\" %ld %ld")
                .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()),
                     QDir::toNativeSeparators(marker));
        installed_ = set(L"Debugger", command.toStdWString()) && set(L"Auto", L"1");
    }
    ~PostmortemDebugger()
    {
        if (!key_) {
            return;
        }
        restore(L"Debugger", debugger_);
        restore(L"Auto", auto_);
        ::RegCloseKey(key_);
    }
    bool installed() const { return installed_; }

private:
    static constexpr const wchar_t *kKey =
        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

    struct Value {
        bool present = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    Value saved(const wchar_t *name) const
    {
        Value value;
        DWORD size = 0;
        if (::RegQueryValueExW(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
            return value;
        }
        value.data.resize(size);
        value.present =
            ::RegQueryValueExW(key_, name, nullptr, &value.type, value.data.data(), &size)
            == ERROR_SUCCESS;
        return value;
    }
    void restore(const wchar_t *name, const Value &value) const
    {
        if (!value.present) {
            ::RegDeleteValueW(key_, name);
        } else {
            ::RegSetValueExW(key_, name, 0, value.type, value.data.data(),
                             DWORD(value.data.size()));
        }
    }
    bool set(const wchar_t *name, const std::wstring &text) const
    {
        return ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t)))
               == ERROR_SUCCESS;
    }

    HKEY key_ = nullptr;
    Value debugger_, auto_;
    bool installed_ = false;
};

int postmortemDebugger(const char *marker, const char *pid, const char *event)
{
    if (FILE *file = std::fopen(marker, "w")) {
        std::fputs(pid, file);
        std::fclose(file);
    }
    ::SetEvent(reinterpret_cast<HANDLE>(std::strtoull(event, nullptr, 10)));
    return 0;
}

// A crash ends the process before the system could hand it to the postmortem debugger or to
// error reporting; with debugging allowed, it is handed over as for any program.
TEST(ProcessProtection, ACrashEndsTheProcessBeforeADebuggerCouldTakeADump)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const bool allowDebugging : {false, true}) {
        SCOPED_TRACE(allowDebugging ? "debugging allowed" : "protected");
        const QString marker = folder.filePath(allowDebugging ? QStringLiteral("allowed")
                                                              : QStringLiteral("protected"));
        PostmortemDebugger debugger(marker);
        ASSERT_TRUE(debugger.installed());
        ProtectedChild child("crash", allowDebugging);
        ASSERT_TRUE(child.ready());
        // The crash may have ended it while its ready line was read: then there is no waiting.
        ASSERT_TRUE(child.process().state() == QProcess::NotRunning
                    || child.process().waitForFinished(30000));
        EXPECT_EQ(QFile::exists(marker), allowDebugging);
        if (!allowDebugging) {
            EXPECT_EQ(DWORD(child.process().exitCode()), DWORD(EXCEPTION_ACCESS_VIOLATION));
        }
    }
}

// Another program asks the window's thread for an answer, as the system does before it marks a
// window "Not responding": during a request the site never answers, the answer comes within
// the system's five seconds; a close then ends the request at once. The message goes to a
// plain window of the same thread (the tests draw Qt's windows offscreen, without a window of
// the system), which only the thread's own message loop can answer.
int sendMessageWithTimeout(const char *window)
{
    const auto hwnd =
        reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(window, nullptr, 10)));
    DWORD_PTR result = 0;
    const LRESULT answered =
        ::SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result);
    return answered != 0 ? 0 : 1;
}

class QuietNotifier : public Notifier {
public:
    void SendTelegram(const QString &) override {}
};

class FixedKeyStore : public KeyStore {
public:
    KeyLookup find() override { return KeyLookup::found(QByteArray(32, 'k')); }
    KeyLookup findOrCreate() override { return find(); }
};

TEST(WindowDuringRequest, AnotherProgramsMessageIsAnsweredWhileTheSiteNeverAnswers)
{
    ScriptedServer site;
    Reply never;
    never.hang = true;
    site.enqueue(never);
    QTemporaryDir dir;
    QuietNotifier notifier;
    FixedKeyStore keys;
    TForm1Options o;
    o.appDir = dir.path();
    o.environment = QProcessEnvironment();
    o.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), site.hostPort());
    o.notifier = &notifier;
    o.keyStore = &keys;
    o.trayAvailable = [] { return true; };
    TForm1 form(o);
    form.Timer1.stop();
    form.session().state().CheckPeriodMs = 600000;
    form.show();
    const HWND hwnd = ::CreateWindowExW(0, L"STATIC", L"asked", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    bool closed = false;
    QObject::connect(&form, &TForm1::closed, [&] { closed = true; });

    DWORD childExit = 99;
    std::thread other([&] {
        while (site.requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --send-message-timeout "
                               + std::to_wstring(reinterpret_cast<std::uintptr_t>(hwnd));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child)) {
            ::WaitForSingleObject(child.hProcess, 20000);
            ::GetExitCodeProcess(child.hProcess, &childExit);
            ::CloseHandle(child.hThread);
            ::CloseHandle(child.hProcess);
        }
        QMetaObject::invokeMethod(
            &form, [&form] { form.close(); }, Qt::QueuedConnection);
    });
    form.timeBox1->setChecked(false);
    form.Timer1Timer();  // the sign-in, never answered
    other.join();
    EXPECT_EQ(childExit, 0u) << "the window did not answer within five seconds";
    EXPECT_TRUE(closed);
    EXPECT_EQ(site.requests().size(), 1u);
    ::DestroyWindow(hwnd);
}

}  // namespace
// A child with the screen's scale at 150 % makes the image as Qt's tray makes it (the size it
// asks the icon for, then the pixmap at that size) and prints the scale, the system's small-icon
// size, the pixmap's size and whether it is the drawing at that size: "1.5 16 16 same".
int trayImageChild(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    const int side = ::GetSystemMetrics(SM_CXSMICON);
    const QIcon icon = desktopTrayImage(countIcon(7));
    const QPixmap pixmap = icon.pixmap(icon.actualSize(QSize(side, side)));
    const bool same = pixmap.toImage().convertToFormat(QImage::Format_ARGB32)
                      == drawTrayImage(TrayImage::Count, side, 7)
                             .convertToFormat(QImage::Format_ARGB32);
    std::printf("%.2f %d %d %s\n", app.devicePixelRatio(), side, pixmap.width(),
                same ? "same" : "other");
    return 0;
}

// Qt asks the icon for the system's size times the scale, and the shell shrinks what it gets:
// the tray is handed the drawing at the system's size itself, not a shrunk larger one.
TEST(TrayImage, TheTrayGetsTheDrawingAtTheSystemsSmallIconSize)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tray-image-child")});
    ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    const QStringList fields =
        QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(u' ');
    ASSERT_EQ(fields.size(), 4) << fields.join(u' ').toStdString();
    ASSERT_EQ(fields[0].toStdString(), "1.50") << "the child's scale";
    EXPECT_EQ(fields[2].toStdString(), fields[1].toStdString())
        << "the pixmap's size against the system's";
    EXPECT_EQ(fields[3].toStdString(), "same");
}

}  // namespace marvex

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--send-message-timeout") == 0) {
        return marvex::sendMessageWithTimeout(argv[2]);
    }
    if (argc == 5 && std::strcmp(argv[1], "--postmortem-debugger") == 0) {
        return marvex::postmortemDebugger(argv[2], argv[3], argv[4]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--protection-child") == 0) {
        return marvex::protectionChild(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--tray-image-child") == 0) {
        return marvex::trayImageChild(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    marvex::MarvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
