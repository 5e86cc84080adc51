#pragma once

#include "app/Autosave.h"
#include "app/MonitorSession.h"
#include "app/RequestHold.h"
#include "app/TrayPresenter.h"
#include "http/HttpSession.h"
#include "monitor/MonitorState.h"
#include "core/Ports.h"

#include <QIcon>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;

namespace marvex {

class DesktopNotifier;
class KeyStore;
class WindowPlacement;

// What a caller may set in place of the defaults of a real run.
struct TForm1Options {
    QString appDir;  // empty: the executable's folder
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Notifier *notifier = nullptr;  // null: the Telegram notifier
    KeyStore *keyStore = nullptr;  // null: the user's default key store
    // Unset: ask the desktop. Asked at every minimise, for the notification area may appear
    // after the program (at login the program can start before the panel).
    std::function<bool()> trayAvailable;
    HttpLimits httpLimits;
    Clock *clock = nullptr;  // null: the local time
    // From the window's creation to the first check, and from leaving a settings field to
    // the save.
    std::chrono::milliseconds firstTick{8000};
    std::chrono::milliseconds saveDelay{5000};
};

// True when a Ctrl key and a Shift key are both down; Alt and the other keys do not matter.
bool IsCtrlShiftDown(Qt::KeyboardModifiers modifiers);

// The main window: every control and every handler, and the owner of the monitoring session.
// It is the session's log; the tray follows the monitor's events through its presenter, the
// settings the monitor reads are kept current in the session as the fields change, and the
// handlers hand the work to the session and its modules.
class TForm1 : public QMainWindow, public LogSink {
    Q_OBJECT
public:
    explicit TForm1(TForm1Options options = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // LogSink
    void Log(const QString &str) override;
    void setTrayHint(const QString &hint) { tray_->setHint(hint); }
    void setTrayIconIndex(int index) { tray_->setIndex(index); }

    // Handlers, as the controls' events call them.
    virtual void Timer1Timer();
    void saveTimer2Timer();
    void Edit1Exit();
    void Edit1KeyDown();
    void Edit1MouseDown();
    void ComboBox1Change();
    void showN1Click();
    void MinimizeN2Click();
    void closeN3Click();
    void ApplicationEvents1Minimize();
    void N3Click();
    void N4Click();
    void GroupBox2DblClick(Qt::KeyboardModifiers modifiers);
    void GroupBox4DblClick(Qt::KeyboardModifiers modifiers);
    // Our own commands: the connection dialog, start at login, the mailbox in the browser.
    void connectionN6Click();
    void autostartN7Click(bool on);
    // The start at login ("--tray"): everything the first show starts, with the window left
    // hidden behind the tray icon; "Показать" and a second start show it.
    void startInTray();
    void mailboxN8Click();
    // "Проверить сейчас", and the save of the connection dialog: one tick's checks at once.
    void checkNowN10Click();

    void loadoptions();
    void saveoptions();
    void SendTelegram(const QString &text);

    const QString &appDir() const { return AppDir; }
    // Where options.ini and marvex-monitor.conf are read and written (settingsFolder).
    const QString &settingsDir() const { return session_->settingsDir(); }
    const MonitorState &monitorState() const { return session_->state(); }
    MonitorSession &session() { return *session_; }
    QString trayHint() const;
    int trayIconIndex() const { return tray_->index(); }
    // True while a request of the window is under way: its handlers wait.
    bool requestUnderWay() const { return hold_->active(); }

    // The controls, named as in the window's design.
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLineEdit *loginEdit3 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QLineEdit *passEdit2 = nullptr;
    QGroupBox *GroupBox6 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    QCheckBox *timeBox1 = nullptr;
    QCheckBox *logBox2 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QLabel *StatusPanel0 = nullptr;
    QLabel *StatusPanel1 = nullptr;
    QTimer Timer1;
    QTimer saveTimer2;
    QSystemTrayIcon *TrayIcon1 = nullptr;
    QMenu *TrayMenu1 = nullptr;
    QAction *showN1 = nullptr;
    QAction *MinimizeN2 = nullptr;
    QAction *closeN3 = nullptr;
    QAction *N3 = nullptr;
    QAction *N4 = nullptr;
    QMenu *ParamsN5 = nullptr;
    QAction *ConnectionN6 = nullptr;
    QAction *AutostartN7 = nullptr;
    QAction *MailboxN8 = nullptr;
    QAction *AboutN9 = nullptr;
    QAction *CheckNowN10 = nullptr;  // in "Параметры" and in the tray menu

signals:
    // FormDestroy has run after the window was closed; the program may end.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();

    void createControls();
    void createSettingsPanel(QWidget *parent);
    void collapseSettings();
    void createMenus();
    void createTrayIcon();
    void connectHandlers();
    void createOwnMenus();
    void connectOwnHandlers();
    void logStartupProblems();
    void keepSettingsCurrent();
    // Runs request with the window's handlers held until it ends.
    template <class Request>
    void duringRequest(Request &&request)
    {
        hold_->during(std::forward<Request>(request));
    }
    void applyWindowFont();
    bool trayAvailable() const;
    void restoreWindow();
    void removeFirstLogLine();

    TForm1Options options_;
    QString AppDir;
    // Made in FormCreate and kept to the end; declared after the timers it drives and destroyed
    // before the controls it reads, which the QWidget base deletes after every member.
    std::unique_ptr<TrayPresenter> tray_;  // before the session, which tells it events
    DesktopNotifier *desktopNotifier_ = nullptr;  // the tray icon's child
    std::unique_ptr<MonitorSession> session_;
    RequestHold *hold_ = nullptr;
    bool endedRequests_ = false;   // the close aborted a request: requests are stopped
    QStringList optionsProblems_;  // loadoptions' lines for the start-up log
    bool shownOnce_ = false;
    WindowPlacement *placement_ = nullptr;
    Autosave autosave_{saveTimer2, *this, [this] { saveoptions(); }};
    QList<QLineEdit *> settingsFields_;
    QWidget *settingsBoxes_ = nullptr;  // the settings panel's boxes, hidden while it is collapsed
};

}  // namespace marvex
