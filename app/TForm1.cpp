#include "app/TForm1.h"

#include "app/ConnectionCheck.h"
#include "app/EnvelopeImages.h"
#include "app/ErrorReport.h"
#include "app/FirstFrame.h"
#include "app/HandlerEdge.h"
#include "app/LibraryProvisioning.h"
#include "app/LogScrollBar.h"
#include "app/DesktopNotifier.h"
#include "app/ShownText.h"
#include "platform/LocalTimeText.h"
#include "app/PanelFocus.h"
#include "app/SingleLineInput.h"
#include "platform/StandardErrorMirror.h"
#include "app/WindowPlacement.h"
#include "core/ProgramTitle.h"
#include "core/RequestGate.h"
#include "monitor/PageCut.h"
#include "settings/SettingsFolder.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <exception>

// Qt resources in a static library are registered only when asked for by name.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace marvex {

namespace {

constexpr int kClientWidth = 1108;
constexpr int kClientHeight = 675;
constexpr int kPanelCollapsed = 7;
constexpr int kPanelExpanded = 67;
constexpr int kBoxTop = 4;
constexpr int kBoxHeight = 58;
constexpr int kMaxLogLines = 500;

QGroupBox *captionedBox(const QString &caption, int left, int width, QWidget *parent)
{
    auto *box = new QGroupBox(caption, parent);
    box->setGeometry(left, kBoxTop, width, kBoxHeight);
    return box;
}

QLineEdit *fieldIn(QGroupBox *box)
{
    auto *field = new QLineEdit(box);
    field->setGeometry(8, 22, box->width() - 16, 24);
    return field;
}

}  // namespace

bool IsCtrlShiftDown(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
}

TForm1::TForm1(TForm1Options options, QWidget *parent)
    : QMainWindow(parent), options_(std::move(options))
{
    initResources();
    createControls();
    connectHandlers();
    FormCreate();
}

TForm1::~TForm1()
{
    for (QLineEdit *field : settingsFields_) {
        field->removeEventFilter(this);
    }
    GroupBox2->removeEventFilter(this);
    GroupBox4->removeEventFilter(this);
    try {
        FormDestroy();
    } catch (const std::exception &error) {
        reportError(error);
    }
    endConnectionChecks();
    if (endedRequests_) {
        allowRequests();
    }
}

// ---- creation -------------------------------------------------------------------------------

void TForm1::FormCreate()
{
    AppDir = options_.appDir.isEmpty() ? QCoreApplication::applicationDirPath() : options_.appDir;
    if (!AppDir.endsWith(QLatin1Char('/'))) {
        AppDir += QLatin1Char('/');
    }
    session_ = std::make_unique<MonitorSession>(
        SessionOptions{settingsFolder(AppDir, options_.environment), options_.environment,
                       options_.notifier, options_.keyStore, options_.httpLimits,
                       options_.clock},
        WindowPorts{*this, *tray_}, Timer1);
    keepSettingsCurrent();
    Timer1.start(options_.firstTick);
}

void TForm1::createControls()
{
    setWindowTitle(kProgramTitle);
    applyWindowFont();
    createMenus();

    auto *client = new QWidget(this);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createSettingsPanel(client);
    layout->addWidget(GroupBox1);

    Memo1 = new QPlainTextEdit(client);
    // Every appended and trimmed line would stay in the undo history for the whole run.
    Memo1->setUndoRedoEnabled(false);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBar(new LogScrollBar(Qt::Vertical));
    Memo1->setHorizontalScrollBar(new LogScrollBar(Qt::Horizontal));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(Memo1, 1);
    setCentralWidget(client);

    StatusPanel0 = new QLabel(this);
    StatusPanel1 = new QLabel(this);
    for (QLabel *panel : {StatusPanel0, StatusPanel1}) {
        setPlainText(panel, {});
        panel->setFixedWidth(200);
        statusBar()->addWidget(panel);
    }

    Timer1.setInterval(options_.firstTick);
    saveTimer2.setInterval(options_.saveDelay);
    saveTimer2.setTimerType(Qt::PreciseTimer);
    createTrayIcon();
    placement_ = new WindowPlacement(*this);
    resize(fittedToScreen(*this,
                          QSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height())));
}

// Tahoma where it is installed, else the desktop's sans serif, the alias the application's own
// font names. Asked of the font list that Qt reads at its first font anyway: a family that is not
// installed would send the font matching through every installed font, sorted, for a stand-in,
// and a style hint of our own would give the window a list of stand-ins apart from the
// application font's. Each costs the start about a millisecond before its first frame.
void TForm1::applyWindowFont()
{
    QFont font;
    font.setFamily(QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                       ? QStringLiteral("Tahoma")
                       : QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
}

void TForm1::createSettingsPanel(QWidget *parent)
{
    GroupBox1 = new QGroupBox(parent);
    GroupBox1->setFixedHeight(kPanelExpanded);

    int left = 2;
    auto next = [&left](int width) {
        const int at = left;
        left += width;
        return at;
    };
    settingsBoxes_ = new QWidget(GroupBox1);
    GroupBox2 = captionedBox(QStringLiteral("Chat_Id_telegram"), next(143), 143, settingsBoxes_);
    Edit1 = fieldIn(GroupBox2);
    GroupBox3 = captionedBox(QStringLiteral("Логин marvex"), next(160), 160, settingsBoxes_);
    loginEdit3 = fieldIn(GroupBox3);
    GroupBox4 = captionedBox(QStringLiteral("Пароль marvex"), next(160), 160, settingsBoxes_);
    passEdit2 = fieldIn(GroupBox4);
    passEdit2->setEchoMode(QLineEdit::Password);

    GroupBox6 =
        captionedBox(QStringLiteral("Период проверки почты, мин"), next(184), 184, settingsBoxes_);
    ComboBox1 = new QComboBox(GroupBox6);
    ComboBox1->setEditable(false);
    ComboBox1->addItems({QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                         QStringLiteral("40"), QStringLiteral("50"), QStringLiteral("60")});
    ComboBox1->setGeometry(8, 22, 168, 24);

    GroupBox5 = captionedBox(QStringLiteral("Скрытые"), next(160), 160, settingsBoxes_);
    timeBox1 = new QCheckBox(QStringLiteral("контроль времени"), GroupBox5);
    timeBox1->setGeometry(8, 16, 144, 18);
    timeBox1->setChecked(true);
    logBox2 = new QCheckBox(QStringLiteral("макс логирование"), GroupBox5);
    logBox2->setGeometry(8, 35, 144, 18);
    GroupBox5->hide();
    settingsBoxes_->setGeometry(0, 0, left, kPanelExpanded);

    settingsFields_ = {Edit1, loginEdit3, passEdit2};
    for (QLineEdit *field : settingsFields_) {
        keepSingleLine(field);
    }
}

void TForm1::createMenus()
{
    N3 = menuBar()->addAction(QStringLiteral("Настройки"));
    N4 = menuBar()->addAction(QStringLiteral("Инструкция"));

    TrayMenu1 = new QMenu(this);
    showN1 = TrayMenu1->addAction(QStringLiteral("Открыть "));
    TrayMenu1->addSeparator();
    MinimizeN2 = TrayMenu1->addAction(QStringLiteral("Свернуть"));
    TrayMenu1->addSeparator();
    closeN3 = TrayMenu1->addAction(QStringLiteral("Завершить"));
    createOwnMenus();
}

void TForm1::createTrayIcon()
{
    TrayIcon1 = new QSystemTrayIcon(this);
    desktopNotifier_ = new DesktopNotifier(*TrayIcon1, TrayIcon1);
    tray_ = std::make_unique<TrayPresenter>(
        *TrayIcon1, [this] { return session_->connection().desktopNotifications; },
        [this](const QString &title, const QString &text) {
            desktopNotifier_->notify(title, text);
        });
    TrayIcon1->setContextMenu(TrayMenu1);
    TrayIcon1->show();
    hold_ = new RequestHold(*TrayMenu1, *closeN3, this);
}

void TForm1::connectHandlers()
{
    // A tick that falls due during a request comes once, after it.
    connect(&Timer1, &QTimer::timeout, this,
            [this] { hold_->runOrHold(&Timer1, atHandlerEdge([this] { Timer1Timer(); })); });
    connect(&saveTimer2, &QTimer::timeout, this, [this] {
        hold_->runOrHold(&saveTimer2, atHandlerEdge([this] {
            // Closing may have written it meanwhile.
            if (saveTimer2.isActive()) {
                autosave_.timerTick();
            }
        }));
    });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this,
            atHandlerEdge([this] { ComboBox1Change(); }));
    // Only the user's own edits: the kept line 3 stays until the password is typed anew.
    connect(passEdit2, &QLineEdit::textEdited, this,
            atHandlerEdge([this] { session_->storedPassword().edited(); }));
    connect(showN1, &QAction::triggered, this, atHandlerEdge([this] { showN1Click(); }));
    for (QLineEdit *field : {Edit1, loginEdit3, passEdit2}) {
        connect(field, &QLineEdit::textChanged, this, [this] { keepSettingsCurrent(); });
    }
    for (QCheckBox *box : {timeBox1, logBox2}) {
        connect(box, &QCheckBox::toggled, this, [this] { keepSettingsCurrent(); });
    }
    connect(MinimizeN2, &QAction::triggered, this, atHandlerEdge([this] { MinimizeN2Click(); }));
    connect(closeN3, &QAction::triggered, this, atHandlerEdge([this] { closeN3Click(); }));
    connect(N3, &QAction::triggered, this, atHandlerEdge([this] { N3Click(); }));
    connect(N4, &QAction::triggered, this, atHandlerEdge([this] { N4Click(); }));
    // A double click comes after a Trigger for its first click, which has shown the window.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            atHandlerEdge([this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showN1Click();
                }
            }));
    for (QLineEdit *field : settingsFields_) {
        field->installEventFilter(this);
    }
    GroupBox2->installEventFilter(this);
    GroupBox4->installEventFilter(this);
    connectOwnHandlers();
}

// ---- first showing and closing ----------------------------------------------------------------

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shownOnce_) {
        return;
    }
    shownOnce_ = true;
    runAtHandlerEdge([this] { FormShow(); });
}

void TForm1::FormShow()
{
    collapseSettings();
    Memo1->setFocus(Qt::OtherFocusReason);
    // Drawn at each size the desktop may ask for, six drawings that the window manager reads
    // from the window: given once the first frame is out, which needs none of them. The
    // installed icons are the same drawing.
    afterFirstFrame(*this, [this] { setWindowIcon(marvex::windowIcon()); });
    setTrayIconIndex(0);
    loadoptions();
    provideLibraries(AppDir, embeddedLibraries(), *this);
    if (loginEdit3->text().isEmpty() || passEdit2->text().isEmpty()) {
        Log(QStringLiteral("Введите в разделе Настройки, логин и пароль от сайта Marvex."));
    }
    if (Edit1->text().isEmpty()) {
        Log(QStringLiteral(
            "Чтобы получать уведомления, укажите id телеграм чата в разделе Настройки."));
    }
    Log(QStringLiteral("Время мониторинга сайта с 8.00 до 18.00"));
    logStartupProblems();
    // The start-up's requests wait for the window's first frame: the message first, then the
    // first check, due when it was due from the window's creation on (at once when overdue).
    const bool tickPending = Timer1.isActive();
    const QDeadlineTimer firstTick(Timer1.remainingTime());
    Timer1.stop();
    afterFirstFrame(*this, [this, tickPending, firstTick] {
        hold_->runOrHold(&shownOnce_, [this, tickPending, firstTick] {
            runAtHandlerEdge([this] { SendTelegram(QStringLiteral("Приложение запущено")); });
            if (tickPending) {
                Timer1.start(static_cast<int>(firstTick.remainingTime()));
            }
        });
    });
}

void TForm1::logStartupProblems()
{
    for (const QString &problem : session_->connection().problems) {
        Log(problem);
    }
    for (const QString &problem : optionsProblems_) {
        Log(problem);
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    // A request under way gives way at once, and so does every later one: the program ends.
    if (hold_->active() || connectionChecksRunning()) {
        endedRequests_ = true;
        abortAllRequests();
    }
    hold_->dropHeld();
    // The program ends even when the last save fails; its error has been shown by then.
    auto end = qScopeGuard([this] {
        session_->stopTimer();
        Timer1.stop();
        emit closed();
    });
    try {
        FormDestroy();
    } catch (const std::exception &error) {
        reportError(error);
    }
}

// Closing and the destructor both come here; the second call finds no timer running and so
// nothing left to do. A pending save is made once, and is not retried behind its error box.
void TForm1::FormDestroy()
{
    Timer1.stop();
    autosave_.flush();
}

// ---- the event log --------------------------------------------------------------------------

void TForm1::Log(const QString &str)
{
    const QString line = localTimeText() + QLatin1Char(' ') + str;
    Memo1->appendPlainText(line);
    StatusPanel0->setText(QStringLiteral("Кол-во строк: ") + QString::number(Memo1->blockCount()));
    if (Memo1->blockCount() > kMaxLogLines) {
        removeFirstLogLine();
    }
    StandardErrorMirror::instance().write(line);
}

void TForm1::removeFirstLogLine()
{
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// ---- tray icon, monitoring timer, controls ----------------------------------------------------

QString TForm1::trayHint() const { return tray_->tip(); }

// What a tick or a message reads of the controls, as they hold it after every edit.
void TForm1::keepSettingsCurrent()
{
    if (!session_) {
        return;  // the first copy is taken when the session is made
    }
    MonitorSettings &settings = session_->settings();
    settings.chatId = Edit1->text();
    settings.login = loginEdit3->text();
    settings.password = passEdit2->text();
    settings.verboseLogging = logBox2->isChecked();
    settings.workingHoursControl = timeBox1->isChecked();
}

void TForm1::SendTelegram(const QString &text)
{
    duringRequest([&] { session_->SendTelegram(text); });
}

void TForm1::Timer1Timer()
{
    duringRequest([this] { session_->Timer1Timer(); });
}

// ---- settings -------------------------------------------------------------------------------

void TForm1::loadoptions()
{
    const QSignalBlocker blockCombo(ComboBox1);
    ComboBox1->setCurrentIndex(1);
    // Derived even when reading fails, before the error goes on to the caller.
    auto derive = qScopeGuard([this] {
        session_->state().CheckPeriodMs = checkPeriodForIndex(ComboBox1->currentIndex());
    });

    const LoadedOptions loaded = session_->loadoptions();
    optionsProblems_ << loaded.problems;
    const OptionsValues &values = loaded.values;
    if (values.lineCount >= 1) {
        Edit1->setText(values.chatId);
    }
    if (values.lineCount >= 2) {
        loginEdit3->setText(values.login);
    }
    if (values.lineCount >= 3) {
        passEdit2->setText(loaded.password.value_or(QString()));
    }
    if (values.periodIndex >= 0 && values.periodIndex < ComboBox1->count()) {
        ComboBox1->setCurrentIndex(values.periodIndex);
    }
    if (values.verboseLogging) {
        logBox2->setChecked(true);
    }
    if (values.workingHoursOff) {
        timeBox1->setChecked(false);
    }
}

void TForm1::saveoptions()
{
    session_->saveoptions(
        {Edit1->text(), loginEdit3->text(), passEdit2->text(), ComboBox1->currentIndex()});
}

void TForm1::saveTimer2Timer() { autosave_.tick(); }

void TForm1::Edit1Exit() { autosave_.fieldLeft(); }

void TForm1::Edit1KeyDown() { autosave_.fieldTouched(); }

void TForm1::Edit1MouseDown() { autosave_.fieldTouched(); }

void TForm1::ComboBox1Change()
{
    session_->state().CheckPeriodMs = checkPeriodForIndex(ComboBox1->currentIndex());
    Edit1Exit();
}

// ---- window visibility and menus --------------------------------------------------------------

bool TForm1::trayAvailable() const
{
    return options_.trayAvailable ? options_.trayAvailable()
                                  : QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm1::showN1Click()
{
    // Also asked for by a second start of the program: not while a request is under way.
    if (hold_->active()) {
        hold_->runOrHold(showN1, atHandlerEdge([this] { showN1Click(); }));
        return;
    }
    if (isHidden()) {
        restoreWindow();
    } else if (isMinimized()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    raise();
    activateWindow();
}

void TForm1::restoreWindow() { placement_->restore(); }

void TForm1::MinimizeN2Click()
{
    if (isHidden()) {
        return;
    }
    if (!trayAvailable()) {
        showMinimized();
        return;
    }
    placement_->remember(isMaximized());
    hide();
}

void TForm1::ApplicationEvents1Minimize()
{
    if (trayAvailable()) {
        hide();
    }
}

void TForm1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) {
        return;
    }
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    if (change->oldState().testFlag(Qt::WindowMinimized)) {
        return;
    }
    placement_->remember(change->oldState().testFlag(Qt::WindowMaximized));
    // Hiding from inside the state change would confuse the window manager's own minimise.
    QTimer::singleShot(0, this, atHandlerEdge([this] {
                           if (isMinimized() && isVisible()) {
                               ApplicationEvents1Minimize();
                           }
                       }));
}

void TForm1::closeN3Click() { close(); }

void TForm1::N3Click()
{
    if (GroupBox1->height() == kPanelCollapsed) {
        settingsBoxes_->show();
        expandPanel(GroupBox1, kPanelExpanded, Edit1);
    } else {
        collapseSettings();
    }
}

// The collapsed panel's strip shows its own frame and nothing of the boxes inside, which are
// hidden with it: painted, they would have the start load the bold font of their titles.
void TForm1::collapseSettings()
{
    collapsePanel(GroupBox1, kPanelCollapsed, Memo1);
    settingsBoxes_->hide();
}

void TForm1::N4Click()
{
    Log(QString());
    Log(QStringLiteral("Инструкция по настройке приложения."));
    Log(QString());
    Log(QStringLiteral("1. Введите в разделе Настройки, логин и пароль от сайта Marvex."));
    Log(QStringLiteral("2. Чтобы получать уведомления, в том же разделе укажите id телеграм чата. "
                       "Узнать id можно, добавив в чат бота \"Узнать свой ID\""));
    Log(QStringLiteral("3. Добавьте бота @Marvexbot в ваш чат."));
    Log(QString());
}

void TForm1::GroupBox2DblClick(Qt::KeyboardModifiers modifiers)
{
    if (IsCtrlShiftDown(modifiers)) {
        SendTelegram(QStringLiteral("тестовое сообщение"));
    }
}

void TForm1::GroupBox4DblClick(Qt::KeyboardModifiers modifiers)
{
    if (IsCtrlShiftDown(modifiers)) {
        GroupBox5->setVisible(GroupBox5->isHidden());
    }
}

// ---- input events of the settings fields and boxes --------------------------------------------

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == GroupBox2 || watched == GroupBox4) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            const auto modifiers = static_cast<QMouseEvent *>(event)->modifiers();
            if (watched == GroupBox2) {
                GroupBox2DblClick(modifiers);
            } else {
                GroupBox4DblClick(modifiers);
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::FocusOut: {
        // Leaving for another program or for the field's own pop-up menu is no exit.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            Edit1Exit();
        }
        break;
    }
    case QEvent::KeyPress:
        Edit1KeyDown();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        Edit1MouseDown();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace marvex
