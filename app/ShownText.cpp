#include "app/ShownText.h"

#include "app/NoticeServer.h"

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marvex {

void setPlainText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Escaped inside a tag, so that Qt takes it for rich text again, whatever the text held,
    // and shows the characters the entities stand for.
    return QStringLiteral("<span>") + text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))
           + QStringLiteral("</span>");
}

void setTrayToolTip(QSystemTrayIcon *tray, const QString &text)
{
    tray->setToolTip(trayToolTipTakesMarkup() ? plainToolTip(text) : text);
}

int clockMsFor(int shownMs, const QByteArray &fakeTime)
{
    double rate = 1.0;
    for (const QByteArray &word : fakeTime.simplified().split(' ')) {
        if (word.startsWith('x')) {
            bool ok = false;
            const double r = word.mid(1).toDouble(&ok);
            if (ok && std::isfinite(r) && r > 0.0) {
                rate = r;
            }
        }
    }
    const double ms = std::round(static_cast<double>(shownMs) * rate);
    return static_cast<int>(std::clamp(ms, 1.0,
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace marvex
