#include "app/TrayPresenter.h"

#include "app/DesktopTrayImage.h"
#include "app/EnvelopeImages.h"
#include "app/MonitoringProblem.h"
#include "app/ShownText.h"
#include "monitor/PageCut.h"

#include <QSystemTrayIcon>
#include <utility>

namespace marvex {

namespace {

constexpr int kMaxTrayHint = 127;

}  // namespace

TrayPresenter::TrayPresenter(QSystemTrayIcon &icon, std::function<bool()> noticesEnabled,
                             Notify notify)
    : icon_(icon), noticesEnabled_(std::move(noticesEnabled)), notify_(std::move(notify)),
      hint_(kNoMailText)
{
    images_[0] = noMailIcon();
    images_[1] = newItemsIcon();
    shownImage_ = images_[0].cacheKey();
    icon_.setIcon(desktopTrayImage(images_[0]));
    shownTip_ = hint_;
    setTrayToolTip(&icon_, shownTip_);
}

// The hint and the badge change together: the count is taken before either is shown. Only new
// mail is news: a count that falls (mail read elsewhere) shows on the icon without a popup.
void TrayPresenter::countChanged(const CountChange &change)
{
    count_ = change.count;
    if (!change.text.isEmpty()) {
        hint_ = change.text;
        index_ = change.count > 0 ? 1 : 0;
    }
    show();
    if (!change.text.isEmpty() && change.count > 0 && change.count > change.previous
        && noticesEnabled_()) {
        notify_(kNoticeTitle, change.text + QStringLiteral("\nНажмите, чтобы открыть почту."));
    }
}

void TrayPresenter::problemChanged(MonitoringProblem problem)
{
    problem_ = monitoringProblemText(problem);
    show();
}

void TrayPresenter::setHint(const QString &hint)
{
    if (hint == hint_) {
        return;
    }
    hint_ = hint;
    show();
}

void TrayPresenter::setIndex(int index)
{
    if (index == index_ || index < 0 || index > 1) {
        return;
    }
    index_ = index;
    show();
}

void TrayPresenter::show()
{
    const bool problem = !problem_.isEmpty();
    const QString tip = (problem ? problem_ : hint_).left(kMaxTrayHint);
    if (shownTip_ != tip) {
        shownTip_ = tip;
        setTrayToolTip(&icon_, tip);
    }
    if (problem && problemImage_.isNull()) {
        problemImage_ = problemIcon();
    }
    if (!problem && index_ == 1 && count_ > 0 && count_ != countImageFor_) {
        countImage_ = countIcon(count_);
        countImageFor_ = count_;
    }
    const QIcon &image = problem       ? problemImage_
                         : index_ == 0 ? images_[0]
                         : count_ > 0  ? countImage_
                                       : images_[1];
    if (shownImage_ != image.cacheKey()) {
        shownImage_ = image.cacheKey();
        icon_.setIcon(desktopTrayImage(image));
    }
}

}  // namespace marvex
