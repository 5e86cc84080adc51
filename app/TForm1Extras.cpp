// The window's commands of our own, beside the designed ones: they only hand over to their modules.
#include "app/TForm1.h"

#include "platform/AutostartEntry.h"
#include "app/AboutDialog.h"
#include "app/ConnectionSettingsDialog.h"
#include "app/DesktopNotifier.h"
#include "app/HandlerEdge.h"
#include "app/MailboxLink.h"
#include "core/Error.h"
#include "platform/File.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSystemTrayIcon>

namespace marvex {

// Adds the window's extra menu commands and carries them out: connection settings, start at login,
// mailbox, immediate check and the about box. createOwnMenus must run before connectOwnHandlers,
// which connects the actions it creates, and it needs TrayMenu1 and closeN3 to exist already.
// Saving the connection dialog flows through a reload of the session's settings into the same
// check that the menu command starts. Checks and notification clicks pass through hold_, so they
// do not overlap a request under way.
void TForm1::createOwnMenus()
{
    ParamsN5 = menuBar()->addMenu(QStringLiteral("Параметры"));
    ConnectionN6 = ParamsN5->addAction(QStringLiteral("Подключение..."));
    AutostartN7 = ParamsN5->addAction(QStringLiteral("Запускать при входе в систему"));
    AutostartN7->setCheckable(true);
    AutostartN7->setChecked(autostartEnabled(options_.environment));
    // One action serves both menus, so it belongs to the window rather than to either menu.
    CheckNowN10 = new QAction(QStringLiteral("Проверить сейчас"), this);
    ParamsN5->addAction(CheckNowN10);
    AboutN9 = menuBar()->addAction(QStringLiteral("О программе"));

    // Above "Завершить", which stays last, away from the items used every day.
    MailboxN8 = new QAction(QStringLiteral("Открыть почту Marvex"), this);
    // Each insert lands directly before closeN3, so the calls' order is the menu's order: mailbox,
    // check, separator, closeN3.
    TrayMenu1->insertAction(closeN3, MailboxN8);
    TrayMenu1->insertAction(closeN3, CheckNowN10);
    TrayMenu1->insertSeparator(closeN3);
}

void TForm1::connectOwnHandlers()
{
    connect(ConnectionN6, &QAction::triggered, this,
            atHandlerEdge([this] { connectionN6Click(); }));
    connect(AutostartN7, &QAction::triggered, this,
            atHandlerEdge([this](bool on) { autostartN7Click(on); }));
    connect(MailboxN8, &QAction::triggered, this, atHandlerEdge([this] { mailboxN8Click(); }));
    connect(CheckNowN10, &QAction::triggered, this,
            atHandlerEdge([this] { checkNowN10Click(); }));
    connect(AboutN9, &QAction::triggered, this, atHandlerEdge([this] {
                AboutDialog dialog(this);
                dialog.exec();
            }));
    // The notification's click may come during a request.
    connect(desktopNotifier_, &DesktopNotifier::activated, this,
            [this] { hold_->runOrHold(MailboxN8, atHandlerEdge([this] { mailboxN8Click(); })); });
}

void TForm1::connectionN6Click()
{
    ConnectionSettingsDialog dialog(settingsDir(), options_.environment, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Must come before the problems are logged and the check starts, since both use the session's
    // settings.
    session_->reloadConnectionSettings();
    if (const QString refusal = dialog.replacedRefusal(); !refusal.isEmpty()) {
        Log(refusal);
        Log(QStringLiteral("файл ") + shownPath(dialog.filePath())
            + QStringLiteral(" записан заново из значений окна «Подключение»: из прежнего "
                             "ничего не взято"));
    }
    Log(QStringLiteral("настройки подключения сохранены в ") + shownPath(dialog.filePath())
        + QStringLiteral(", действуют со следующей проверки"));
    for (const QString &problem : session_->connection().problems) {
        Log(problem);
    }
    checkNowN10Click();
}

void TForm1::autostartN7Click(bool on)
{
    try {
        setAutostart(on, QCoreApplication::applicationFilePath(), options_.environment);
    } catch (const Error &e) {
        Log(e.message());
    }
    // Qt has flipped the check mark before this handler runs, so the real state is read back even
    // after an error. If switching on fails and no entry exists, the mark comes off again and the
    // log says the program will not start at login.
    const bool there = autostartEnabled(options_.environment);
    const QSignalBlocker block(AutostartN7);
    AutostartN7->setChecked(there);
    Log(there ? QStringLiteral("Программа будет запускаться при входе в систему: ")
                    + autostartEntryPath(options_.environment)
              : QStringLiteral("Программа не будет запускаться при входе в систему."));
}

// The host is read at each click, so a reloaded setting applies to the next opening.
void TForm1::mailboxN8Click() { openMailbox(session_->connection().SiteHost, *this); }

void TForm1::checkNowN10Click()
{
    // Asked for while a request is under way (the dialog's save): once, after it.
    if (hold_->active()) {
        // The held call enters this method again and so tests hold_ afresh.
        hold_->runOrHold(CheckNowN10, atHandlerEdge([this] { checkNowN10Click(); }));
        return;
    }
    duringRequest([this] { session_->checkOnRequest(); });
}

void TForm1::startInTray()
{
    if (shownOnce_) {
        return;
    }
    // Set before FormShow runs, so a repeated call returns early and the start-up work is not done
    // twice.
    shownOnce_ = true;
    runAtHandlerEdge([this] { FormShow(); });
}

}  // namespace marvex
