/*
 * Shows the connection settings of the file in a form, tries them on request and writes them back.
 * The constructor keeps the file's values in the file... members, and save() compares the fields
 * with these to tell what changed. A value set by the environment makes its field read-only, and
 * the other methods take that state as the sign to leave the field alone. Both check() and save()
 * first reduce a pasted URL to a server address. While a check runs, run_ points to it, which is
 * how cancelCheck() and reject() reach it from events handled inside check().
 */
#include "app/ConnectionSettingsDialog.h"

#include "app/ConnectionCheck.h"
#include "app/HandlerEdge.h"
#include "app/ShownText.h"
#include "core/Error.h"
#include "http/Url.h"
#include "settings/ConnectionSettings.h"
#include "settings/ConnectionSettingsWriter.h"
#include "platform/File.h"
#include "settings/SettingsFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace marvex {

namespace {

QLabel *noteLabel(const QString &key, QWidget *parent)
{
    auto *note = new QLabel(QStringLiteral("Задано переменной окружения %1: здесь не меняется.")
                                .arg(overridingVariable(key)),
                            parent);
    setPlainText(note, note->text());
    // addField() names the field itself by the bare key, so the suffix keeps the two names apart.
    note->setObjectName(key + QStringLiteral("Note"));
    // A palette colour follows the user's colour scheme, where a fixed one could vanish into the
    // background.
    note->setStyleSheet(QStringLiteral("color: palette(dark);"));
    return note;
}

QLabel *outcomeLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // What these show comes from servers and files: text, never markup that loads pictures.
    setPlainText(label, {});
    // Wrapping makes the label's height depend on its width, which growToFit() has to allow for.
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

std::optional<PastedSiteAddress> siteAddressFromUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
        && !trimmed.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    const std::optional<Url> url = Url::parse(trimmed);
    if (!url) {
        return std::nullopt;
    }
    // hostHeader: the host, bracketed when IPv6, and the port unless it is the scheme's own.
    PastedSiteAddress address;
    address.siteHost =
        (url->isHttps() ? QStringLiteral("https://") : QString()) + url->hostHeader();
    // A target of "/" alone counts as no path, so a URL with just a closing slash is not reported
    // as cut.
    address.pathDropped = url->requestTarget() != QLatin1String("/");
    // A text can parse as a URL and still name a host that the setting does not accept.
    if (!isSiteAddress(address.siteHost)) {
        return std::nullopt;
    }
    return address;
}

ConnectionSettingsDialog::ConnectionSettingsDialog(const QString &settingsDir,
                                                   const QProcessEnvironment &env, QWidget *parent)
    : QDialog(parent), env_(env)
{
    setWindowTitle(QStringLiteral("Подключение"));
    // The file alone, so that a value from the environment is never written into it.
    const ConnectionSettings file = loadConnectionSettings(settingsDir, QProcessEnvironment());
    // These copies stay as the file was on opening; save() measures changes against them, not
    // against what the fields first showed.
    filePath_ = file.filePath;
    fileSiteHost_ = file.SiteHost;
    fileToken_ = file.TelegramBotToken;
    fileApiHost_ = file.TelegramApiHost;
    fileNotices_ = file.desktopNotifications;
    fileRefusal_ = file.fileRefusal;

    auto *layout = new QVBoxLayout(this);
    auto *where = outcomeLabel(this);
    where->setText(QStringLiteral("Файл настроек: ") + shownPath(filePath_));
    layout->addWidget(where);
    refusalNote = outcomeLabel(this);
    refusalNote->setObjectName(QStringLiteral("refusalNote"));
    refusalNote->setVisible(!fileRefusal_.isEmpty());
    if (!fileRefusal_.isEmpty()) {
        refusalNote->setText(fileRefusal_ + QStringLiteral(" «Сохранить» запишет файл заново "
                                                           "из значений этого окна."));
    }
    layout->addWidget(refusalNote);
    // The fields in a form; the dialog grows with what its messages say (growToFit), so that a
    // message that wraps never squeezes the rows.
    auto *form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);

    // Made before the field because addField() takes it in and places it under the edit line.
    siteNote = outcomeLabel(this);
    siteNote->setObjectName(QStringLiteral("siteNote"));
    siteNote->hide();
    siteHostEdit = addField(form, QStringLiteral("Сервер Marvex (имя[:порт]):"), kSiteHostKey,
                            fileSiteHost_, nullptr, siteNote);
    siteHostEdit->setPlaceholderText(QStringLiteral("marvex.local:8080"));
    siteHostEdit->setToolTip(QStringLiteral("Можно вставить адрес из браузера, например "
                                            "http://marvex.local:8080/marvex/Main.aspx"));
    // Waits for Enter or the loss of focus. Done at each keystroke, it would cut a URL short while
    // the user is still typing it.
    connect(siteHostEdit, &QLineEdit::editingFinished, this,
            atHandlerEdge([this] { takeSiteAddressFromUrl(); }));
    // textEdited comes from the user's typing and not from setText(), so it clears the note only
    // when the user changes the address again.
    connect(siteHostEdit, &QLineEdit::textEdited, this,
            atHandlerEdge([this] { showMessage(siteNote, {}); }));

    // Made before addField(), which puts it in the same row as the token.
    showTokenBox = new QCheckBox(QStringLiteral("Показать"), this);
    tokenEdit =
        addField(form, QStringLiteral("Токен Telegram-бота:"), kTokenKey, fileToken_, showTokenBox);
    tokenEdit->setEchoMode(QLineEdit::Password);
    // A token from the environment is not the dialog's to show.
    showTokenBox->setEnabled(!tokenEdit->isReadOnly());
    connect(showTokenBox, &QCheckBox::toggled, this, atHandlerEdge([this](bool shown) {
                tokenEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            }));

    moreButton = new QToolButton(this);
    moreButton->setText(QStringLiteral("Ещё"));
    moreButton->setCheckable(true);
    moreButton->setArrowType(Qt::RightArrow);
    moreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    form->addRow(moreButton);
    moreArea = new QWidget(this);
    auto *moreForm = new QFormLayout(moreArea);
    moreForm->setContentsMargins(16, 0, 0, 0);
    // The field exists and holds its value while the area is folded, so check() and save() use it
    // whether or not the user has opened the fold.
    apiHostEdit =
        addField(moreForm, QStringLiteral("Адрес Telegram Bot API:"), kApiHostKey, fileApiHost_);
    form->addRow(moreArea);
    moreArea->setVisible(false);
    connect(moreButton, &QToolButton::toggled, this, atHandlerEdge([this](bool open) {
                moreArea->setVisible(open);
                moreButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
                // Must come before the resize below: it sets the minimum height for the new
                // content, and folding shrinks the dialog to exactly that height.
                growToFit();
                if (!open) {
                    resize(width(), minimumHeight());  // the fold takes its room back
                }
            }));

    noticeBox = new QCheckBox(
        QStringLiteral("Показывать новые письма уведомлением на рабочем столе"), this);
    // An empty result means no override and leaves the file's value in force. Otherwise only "0"
    // unticks the box; "1" or any other text ticks it.
    const QString noticesVar = overridingValue(kNotificationsKey, env_);
    noticesOverridden_ = !noticesVar.isEmpty();
    noticeBox->setChecked(noticesOverridden_ ? noticesVar != QStringLiteral("0") : fileNotices_);
    noticeBox->setEnabled(!noticesOverridden_);
    form->addRow(noticeBox);
    if (noticesOverridden_) {
        form->addRow(noteLabel(kNotificationsKey, this));
    }

    auto *checkRow = new QHBoxLayout;
    checkButton = new QPushButton(QStringLiteral("Проверить"), this);
    // Push buttons in a dialog are auto-default, so without this, Enter in a field could start a
    // check instead of pressing the save button.
    checkButton->setAutoDefault(false);
    checkRow->addWidget(checkButton);
    cancelCheckButton = new QPushButton(QStringLiteral("Отмена"), this);
    cancelCheckButton->setAutoDefault(false);
    cancelCheckButton->hide();
    checkRow->addWidget(cancelCheckButton);
    checkRow->addStretch(1);
    siteOutcome = outcomeLabel(this);
    botOutcome = outcomeLabel(this);
    saveOutcome = outcomeLabel(this);
    siteOutcome->setObjectName(QStringLiteral("siteOutcome"));
    botOutcome->setObjectName(QStringLiteral("botOutcome"));
    saveOutcome->setObjectName(QStringLiteral("saveOutcome"));
    // Below the form: a box layout gives a wrapped message the height it needs for its width
    // (QFormLayout's own reckoning of a spanning row fell a line short under some styles).
    layout->addLayout(checkRow);
    for (QLabel *outcome : {siteOutcome, botOutcome, saveOutcome}) {
        outcome->hide();  // until it has something to say
        layout->addWidget(outcome);
    }
    connect(checkButton, &QPushButton::clicked, this, atHandlerEdge([this] { check(); }));
    connect(cancelCheckButton, &QPushButton::clicked, this,
            atHandlerEdge([this] { cancelCheck(); }));

    layout->addStretch(1);
    auto *buttons = new QDialogButtonBox(this);
    saveButton = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // A failed save() has already shown its reason and leaves the dialog open with the fields as
    // they are.
    connect(buttons, &QDialogButtonBox::accepted, this, atHandlerEdge([this] {
                if (save()) {
                    emit saved();
                    accept();
                }
            }));
    // reject() is virtual, so this runs the override below, which also ends a check under way.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setTabOrderDown();
    setMinimumWidth(520);
}

ConnectionSettingsDialog::~ConnectionSettingsDialog()
{
    // QDialog's destructor hides the dialog, and the field that loses the focus then says its
    // editing has finished, when this object is no longer a ConnectionSettingsDialog.
    siteHostEdit->disconnect(this);
}

void ConnectionSettingsDialog::setTabOrderDown()
{
    // Down the rows, each field's own button right after it, then the dialog's buttons; the
    // widgets were not made in that order.
    const QList<QWidget *> order{siteHostEdit, tokenEdit,        showTokenBox, moreButton,
                                 apiHostEdit,  noticeBox,        checkButton,  cancelCheckButton,
                                 saveButton,   cancelButton};
    // The pairs must go from first to last, as each call hangs the next widget behind one already
    // placed. The ten widgets take nine calls.
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

// An empty text hides the label as well, so it takes no room in the layout.
void ConnectionSettingsDialog::showMessage(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
    growToFit();
}

// Only ever enlarges the window. If the content needs 400 pixels and the dialog has 360, the
// minimum and the height both become 400. If it later needs 360 again, the minimum falls but the
// window keeps its 400.
void ConnectionSettingsDialog::growToFit()
{
    QLayout *top = layout();
    // Drops the sizes the layout has cached, so that a text or visibility changed just now is
    // counted.
    top->invalidate();
    top->activate();
    const int width = this->width();
    // With wrapped labels the height holds for one width only, so it is asked for at the present
    // width.
    const int needed = top->hasHeightForWidth() ? top->totalHeightForWidth(width)
                                                : top->totalSizeHint().height();
    setMinimumHeight(needed);
    if (height() < needed) {
        resize(width, needed);
    }
}

// Builds one form row: the edit line with extra beside it, then the note on an override, then
// below. They share one cell, so the form's label stands beside the whole group. Both extra and
// below may be null.
QLineEdit *ConnectionSettingsDialog::addField(QFormLayout *form, const QString &label,
                                              const QString &key, const QString &fileValue,
                                              QWidget *extra, QLabel *below)
{
    auto *cell = new QWidget(this);
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    auto *edit = new QLineEdit(cell);
    edit->setObjectName(key);
    row->addWidget(edit, 1);
    if (extra) {
        row->addWidget(extra);
    }
    const QString overriding = overridingValue(key, env_);
    edit->setText(overriding.isEmpty() ? fileValue : overriding);
    if (!overriding.isEmpty()) {
        // This flag is the record of an override: save() skips the key, takeSiteAddressFromUrl()
        // leaves the text alone, and the constructor disables the box that shows the token.
        edit->setReadOnly(true);
        column->addWidget(noteLabel(key, cell));
    }
    if (below) {
        column->addWidget(below);
    }
    form->addRow(label, cell);
    return edit;
}

void ConnectionSettingsDialog::takeSiteAddressFromUrl()
{
    if (siteHostEdit->isReadOnly()) {
        return;
    }
    const std::optional<PastedSiteAddress> address = siteAddressFromUrl(siteHostEdit->text());
    if (!address) {
        return;
    }
    const QString pasted = siteHostEdit->text().trimmed();
    if (address->siteHost == pasted) {
        return;  // a SiteHost already, said as it is
    }
    siteHostEdit->setText(address->siteHost);
    QString note = QStringLiteral("Из адреса %1 взят сервер %2").arg(pasted, address->siteHost);
    note += address->pathDropped
                ? QStringLiteral("; путь отброшен: нужные страницы программа находит сама.")
                : QStringLiteral(".");
    showMessage(siteNote, note);
}

// An emptied field stands for the default host that a fresh ConnectionSettings holds, so the
// check, the validation and the save all see that default.
QString ConnectionSettingsDialog::apiHost() const
{
    const QString host = apiHostEdit->text().trimmed();
    return host.isEmpty() ? ConnectionSettings().TelegramApiHost : host;
}

void ConnectionSettingsDialog::check()
{
    // wait() below handles events, so this method can be entered again before it has returned. A
    // second run would overwrite run_ and leave the first out of reach of cancelCheck().
    if (run_) {
        return;
    }
    // Nothing of an earlier check or save may stand beside this one's outcome.
    takeSiteAddressFromUrl();
    showMessage(siteOutcome, QStringLiteral("Проверяю..."));
    showMessage(botOutcome, {});
    showMessage(saveOutcome, {});
    checkButton->setEnabled(false);
    cancelCheckButton->show();
    // Override cursors stack up, so each one set needs its restore; the one below follows as soon
    // as wait() returns.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Lives on the stack: leaving this method by either return destroys it, and that joins its
    // thread.
    ConnectionCheckRun run(siteHostEdit->text().trimmed(), apiHost(), tokenEdit->text().trimmed());
    run_ = &run;
    const bool answered = run.wait();
    // Cleared as soon as the wait ends, so that run_ never outlives the object it points to and
    // checking() turns false.
    run_ = nullptr;
    QApplication::restoreOverrideCursor();
    cancelCheckButton->hide();
    checkButton->setEnabled(true);
    if (!answered) {
        showMessage(siteOutcome, QStringLiteral("Проверка отменена."));
        return;
    }
    showMessage(siteOutcome, run.siteOutcome());
    showMessage(botOutcome, run.botOutcome());
}

// Only asks the run to stop. check(), further down the stack, then sees wait() return false and
// puts the buttons and messages right.
void ConnectionSettingsDialog::cancelCheck()
{
    if (run_) {
        run_->cancel();
    }
}

// When this comes from an event inside check(), that method still has to finish and touches the
// widgets as it does, so the dialog must outlive the call to check().
void ConnectionSettingsDialog::reject()
{
    cancelCheck();
    QDialog::reject();
}

// Returns the first problem found, or an empty string. An empty server or token is accepted as not
// set, while the API host cannot be empty here because apiHost() puts the default in.
QString ConnectionSettingsDialog::validationProblem() const
{
    const QString site = siteHostEdit->text().trimmed();
    if (!site.isEmpty() && !isSiteAddress(site)) {
        return QStringLiteral("Сервер Marvex задан неверно: нужно имя сервера и, при "
                              "необходимости, порт (например marvex.local:8080) или адрес "
                              "из браузера, начинающийся с http:// или https://.");
    }
    const QString token = tokenEdit->text().trimmed();
    if (!token.isEmpty() && !isWellFormedBotToken(token)) {
        return QStringLiteral("Токен бота задан неверно: ожидаются цифры, двоеточие, затем "
                              "латинские буквы, цифры, \"_\" и \"-\".");
    }
    if (!isHostAndPort(apiHost())) {
        return QStringLiteral("Адрес Telegram Bot API задан неверно: нужно только имя сервера и, "
                              "при необходимости, порт.");
    }
    return {};
}

bool ConnectionSettingsDialog::save()
{
    // Comes before the validation, so that a URL still standing in the field is judged by the
    // server it names.
    takeSiteAddressFromUrl();
    if (const QString problem = validationProblem(); !problem.isEmpty()) {
        showMessage(saveOutcome, problem);
        return false;
    }
    showMessage(saveOutcome, {});
    QList<ConnectionEdit> edits;
    // An overridden field adds no edit at all, so the environment's value does not reach the file.
    // The other fields are passed on even when unchanged, with changed telling them apart:
    // "marvex.local" typed with a space behind it is trimmed, equals the file's value and counts
    // as unchanged.
    const auto keep = [&](QLineEdit *edit, const QString &key, const QString &fileValue,
                          const QString &value) {
        if (!edit->isReadOnly()) {
            edits.append({key, value, value != fileValue});
        }
    };
    keep(siteHostEdit, kSiteHostKey, fileSiteHost_, siteHostEdit->text().trimmed());
    keep(tokenEdit, kTokenKey, fileToken_, tokenEdit->text().trimmed());
    keep(apiHostEdit, kApiHostKey, fileApiHost_, apiHost());
    // A tick box has no read-only state, so the flag kept by the constructor does the same duty
    // here.
    if (!noticesOverridden_) {
        edits.append({kNotificationsKey,
                      noticeBox->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                      noticeBox->isChecked() != fileNotices_});
    }
    const bool changed =
        std::any_of(edits.cbegin(), edits.cend(), [](const ConnectionEdit &e) { return e.changed; });
    // With nothing changed the file is not touched and the save counts as done. A file refused on
    // opening is written even then, as the note at the top of the dialog promises.
    if (!changed && fileRefusal_.isEmpty()) {
        return true;
    }
    // The folder comes first, since the file is written into it. An Error from either step is
    // shown in the dialog, and false keeps it open so the user can try again.
    try {
        prepareSettingsFolder(QFileInfo(filePath_).absolutePath());
        replacedRefusal_ = writeConnectionSettings(filePath_, edits).refusal;
    } catch (const Error &e) {
        showMessage(saveOutcome, e.message());
        return false;
    }
    return true;
}

}  // namespace marvex
