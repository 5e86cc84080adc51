// The start-at-login entry for a program in a folder whose name holds what the Desktop Entry
// format quotes: the entry passes desktop-file-validate, and GLib's launcher, which reads Exec by
// the format's rules, starts the very program (a stand-in that records its own path).
#include "core/Error.h"
#include "platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

struct ToolRun {
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    ToolRun r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitCode();
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AutostartEntry, ExecQuotesEveryFolderNameByTheDesktopEntryRules)
{
    struct Case {
        QString folder;
        QByteArray exec;  // the Exec line's value, the program's path after the temporary root
        // GLib checks that the program exists before expanding "%%", so a "%" in the path keeps
        // it from launching that entry (systemd's autostart generator does the same).
        bool launched = true;
    } const cases[] = {
        {u"with blank"_s, R"("ROOT/with blank/marvex-monitor")"},
        {u"quote\"d"_s, R"("ROOT/quote\\"d/marvex-monitor")"},
        {u"back\\slash"_s, R"("ROOT/back\\\\slash/marvex-monitor")"},
        {u"dollar$HOME"_s, R"("ROOT/dollar\\$HOME/marvex-monitor")"},
        {u"back`tick`"_s, R"("ROOT/back\\`tick\\`/marvex-monitor")"},
        {u"per%cent%u"_s, R"("ROOT/per%%cent%%u/marvex-monitor")", false},
        {u"it's"_s, R"("ROOT/it's/marvex-monitor")"},
        {u"Почта Марвекс"_s, u"\"ROOT/Почта Марвекс/marvex-monitor\""_s.toUtf8()},
        {u"all \" \\ $ ` % ' Ж"_s,
         u"\"ROOT/all \\\\\" \\\\\\\\ \\\\$ \\\\` %% ' Ж/marvex-monitor\""_s.toUtf8(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString record = root.filePath(u"started"_s);
        const QString program = root.filePath(c.folder + u"/marvex-monitor"_s);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(program).absolutePath()));
        {
            QFile script(program);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s %s' \"$0\" \"$*\" > '" + QFile::encodeName(record)
                         + "'\n");
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, root.filePath(u"data"_s));
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        marvex::setAutostart(true, program, env);

        const QString entry = marvex::autostartEntryPath(env);
        const QByteArray bytes = fileBytes(entry);
        QByteArray exec = c.exec;
        exec.replace("ROOT", QFile::encodeName(root.path()));
        EXPECT_NE(bytes.indexOf("\nExec=" + exec + " --tray\n"), -1) << bytes.toStdString();
        // Not installed: the program's own image, by its full path.
        const QString icon = root.filePath(u"data/marvex-monitor/marvex-monitor.png"_s);
        EXPECT_NE(bytes.indexOf("\nIcon=" + QFile::encodeName(icon) + "\n"), -1)
            << bytes.toStdString();
        EXPECT_TRUE(fileBytes(icon).startsWith("\x89PNG"));
        EXPECT_EQ(bytes.count("\nExec="), 1);

        const ToolRun validated = run(u"desktop-file-validate"_s, {entry}, env);
        EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
        EXPECT_FALSE(validated.output.contains(u"error"_s)) << validated.output.toStdString();

        if (!c.launched) {
            continue;
        }
        const ToolRun launch = run(u"gio"_s, {u"launch"_s, entry}, env);
        EXPECT_EQ(launch.exitCode, 0) << launch.output.toStdString();
        // Until the stand-in has written its record; thirty seconds only a failing launch reaches.
        for (int i = 0; i < 600 && fileBytes(record).isEmpty(); ++i) {
            QThread::msleep(50);
        }
        EXPECT_EQ(QFile::decodeName(fileBytes(record)), program + u" --tray"_s);
    }
}

// A line break would end Exec early and make the rest of the folder's name lines of the entry.
TEST(AutostartEntry, LineBreakInTheFolderNameIsRefusedAndNoEntryIsWritten)
{
    for (const QString &folder :
         {u"line\nbreak"_s, u"carriage\rreturn"_s, u"x\nExec=/bin/sh -c evil"_s}) {
        SCOPED_TRACE(folder.toStdString());
        QTemporaryDir root;
        QProcessEnvironment env;
        env.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, root.filePath(u"data"_s));
        const QString program = root.filePath(folder + u"/marvex-monitor"_s);
        try {
            marvex::setAutostart(true, program, env);
            ADD_FAILURE() << "an entry was written";
        } catch (const marvex::Error &e) {
            EXPECT_TRUE(e.message().startsWith(u"Запуск при входе в систему не включён: в пути "
                                               "к программе"_s))
                << e.what();
            EXPECT_FALSE(e.message().contains(u'\n'));
            EXPECT_FALSE(e.message().contains(u'\r'));
        }
        EXPECT_FALSE(QFileInfo::exists(marvex::autostartEntryPath(env)));
    }
}

}  // namespace
