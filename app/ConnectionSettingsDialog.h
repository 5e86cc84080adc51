#pragma once

#include <QDialog>
#include <QProcessEnvironment>
#include <QString>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace marvex {

class ConnectionCheckRun;

// The connection settings of marvex-monitor.conf in a window: the Marvex server, the bot token
// (masked unless asked), the Bot API host under a fold and the desktop notification switch. A
// value that an environment variable sets is shown read-only, saying which variable, and its
// key of the file is left as it is. "Проверить" tries the values as they stand in the fields.
class ConnectionSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionSettingsDialog(const QString &settingsDir, const QProcessEnvironment &env,
                             QWidget *parent = nullptr);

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

private:
    QLineEdit *addField(QFormLayout *form, const QString &label, const QString &key,
                        const QString &fileValue, QWidget *extra = nullptr);
    QString apiHost() const;
    QString validationProblem() const;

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
