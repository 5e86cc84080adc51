#pragma once

#include <QDialog>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace marvex {

class ConnectionCheckRun;

// An address pasted from the browser's address bar, "http://host:port/marvex/Main.aspx" and the
// like, as the SiteHost it names: the host and a port other than the scheme's default, with
// "https://" in front for https. pathDropped: the address had a path, query or fragment, which
// SiteHost cannot hold (the program knows its pages itself). nullopt for a text that does not
// start with "http://" or "https://", or that is no usable URL.
struct PastedSiteAddress {
    QString siteHost;
    bool pathDropped = false;
};
std::optional<PastedSiteAddress> siteAddressFromUrl(const QString &text);

// The connection settings of marvex-monitor.conf in a window: the Marvex server, the bot token
// (masked unless asked), the Bot API host under a fold and the desktop notification switch. A
// value that an environment variable sets is shown read-only, saying which variable, and its
// key of the file is left as it is. "Проверить" tries the values as they stand in the fields.
class ConnectionSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionSettingsDialog(const QString &settingsDir, const QProcessEnvironment &env,
                             QWidget *parent = nullptr);
    ~ConnectionSettingsDialog() override;

    QString filePath() const { return filePath_; }
    // Tries the values; the dialog and the window go on painting meanwhile, and "Отмена" beside
    // the button (or closing the dialog) ends the check at once.
    // The reader's line for a file that the last save found refused and wrote anew, else empty.
    QString replacedRefusal() const { return replacedRefusal_; }
    void check();
    void cancelCheck();
    bool checking() const { return run_ != nullptr; }
    void reject() override;
    // Writes what the user changed; false with the reason shown when a value is not usable or
    // the file cannot be written.
    bool save();

signals:
    // The values are in the file (written now, or there already): emitted on "Сохранить" once
    // the save has succeeded, just before the dialog closes as accepted.
    void saved();

public:

    QLineEdit *siteHostEdit = nullptr;
    QLineEdit *tokenEdit = nullptr;
    QCheckBox *showTokenBox = nullptr;
    QToolButton *moreButton = nullptr;
    QWidget *moreArea = nullptr;
    QLineEdit *apiHostEdit = nullptr;
    QCheckBox *noticeBox = nullptr;
    QPushButton *checkButton = nullptr;
    QPushButton *cancelCheckButton = nullptr;  // shown while a check runs
    QPushButton *saveButton = nullptr;
    QLabel *siteOutcome = nullptr;
    QLabel *botOutcome = nullptr;
    QLabel *saveOutcome = nullptr;
    QLabel *refusalNote = nullptr;  // shown when the file was refused on opening
    QLabel *siteNote = nullptr;     // says what became of an address taken from a URL
    QPushButton *cancelButton = nullptr;

private:
    QLineEdit *addField(QFormLayout *form, const QString &label, const QString &key,
                        const QString &fileValue, QWidget *extra = nullptr,
                        QLabel *below = nullptr);
    QString apiHost() const;
    QString validationProblem() const;
    // A URL in the server field becomes the SiteHost it names, and siteNote says so.
    void takeSiteAddressFromUrl();
    void showMessage(QLabel *label, const QString &text);
    // The dialog grows to hold its wrapped messages, so no row is squeezed below its height.
    void growToFit();
    void setTabOrderDown();

    QString filePath_;
    QProcessEnvironment env_;
    QString fileSiteHost_, fileToken_, fileApiHost_;
    bool fileNotices_ = true;
    bool noticesOverridden_ = false;
    ConnectionCheckRun *run_ = nullptr;  // the check under way
    QString fileRefusal_;
    QString replacedRefusal_;
};

}  // namespace marvex
