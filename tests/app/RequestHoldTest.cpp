// What takes input while the window waits for a request: the windows there were stay deaf, a
// box the request's end brings up answers, or nobody could close it.
#include "app/RequestHold.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace marvex::test {
namespace {

constexpr int kPatienceMs = 30000;

TEST(RequestHold, OnlyAWindowOpenedDuringTheRequestTakesInput)
{
    QMenu menu;
    QAction *quit = menu.addAction(QStringLiteral("Завершить"));
    QAction *other = menu.addAction(QStringLiteral("Показать"));
    RequestHold hold(menu, *quit);
    QLineEdit field;
    field.show();
    int answer = -1;
    hold.during([&] {
        EXPECT_FALSE(other->isEnabled());
        EXPECT_TRUE(quit->isEnabled());
        QTest::keyClicks(&field, QStringLiteral("abc"));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"),
                        QStringLiteral("Не удалось записать файл"), QMessageBox::Ok);
        QPointer<QMessageBox> shown(&box);
        QTimer::singleShot(0, &box, [shown] {
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        });
        // A box that ignored the click would keep the test waiting: it is closed unanswered.
        QTimer::singleShot(kPatienceMs, &box, [shown] { shown->done(-2); });
        answer = box.exec();
    });
    EXPECT_EQ(answer, QMessageBox::Ok);
    EXPECT_TRUE(field.text().isEmpty()) << field.text().toStdString();
    EXPECT_TRUE(other->isEnabled());
}

}  // namespace
}  // namespace marvex::test
