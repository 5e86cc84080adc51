#pragma once

#include "core/ProgramTitle.h"
#include "monitor/MonitorEvents.h"

#include <QIcon>
#include <QString>
#include <functional>

class QSystemTrayIcon;

namespace marvex {

inline const QString kNoticeTitle = kProgramTitle;

// The tray icon as the monitor's events leave it: its image (none, new items with the count on
// a badge, or the problem image while monitoring does not work), its tooltip (the hint, or the
// problem), and a risen count on the desktop as a notification while the setting allows it.
class TrayPresenter : public MonitorEvents {
public:
    // notify(title, text) puts a notification on the desktop.
    using Notify = std::function<void(const QString &title, const QString &text)>;
    TrayPresenter(QSystemTrayIcon &icon, std::function<bool()> noticesEnabled, Notify notify);

    void countChanged(const CountChange &change) override;
    void problemChanged(MonitoringProblem problem) override;

    // The hint and image index as the designed handlers set them, the count kept.
    void setHint(const QString &hint);
    void setIndex(int index);  // 0 no new items, 1 new items; anything else is ignored
    int index() const { return index_; }
    // The tooltip as given, before it is made to show literally.
    const QString &tip() const { return shownTip_; }

private:
    void show();

    QSystemTrayIcon &icon_;
    std::function<bool()> noticesEnabled_;
    Notify notify_;
    QIcon images_[2];
    QIcon problemImage_;  // drawn at the first problem
    QIcon countImage_;
    int countImageFor_ = -1;
    qint64 shownImage_ = 0;  // the drawn image the tray was last handed
    int count_ = 0;
    int index_ = 0;
    QString hint_;
    QString problem_;
    QString shownTip_;
};

}  // namespace marvex
