// A desktop session ends while the window is blocked in a request that would never end: the
// request gives way at once, and the window closes the ordinary way with its pending save.
#include "FormFixture.h"

#include "platform/TerminationSignals.h"
#include "settings/OptionsFile.h"
#include "tests/support/ScriptedServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLineEdit>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace marvex::test {
namespace {

using TerminationTest = FormTest;

TEST_F(TerminationTest, SignalDuringARequestThatNeverEndsClosesWithThePendingSave)
{
    ScriptedServer site;
    Reply never;
    never.hang = true;
    site.enqueue(never);
    TForm1Options o = options();
    o.environment.insert(QStringLiteral("MARVEX_SITE_HOST"), site.hostPort());
    form = std::make_unique<TForm1>(o);
    TForm1 &f = *form;
    f.show();
    f.timeBox1->setChecked(false);  // any hour of the day
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &f,
                     &TForm1::closeN3Click);
    f.Edit1->setText(QStringLiteral("42"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f.Edit1, &out);
    ASSERT_TRUE(f.saveTimer2.isActive());

    // The client's own limits (half a minute for a read) are far from what this waits.
    std::thread session([&site] {
        while (site.requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(::getpid(), SIGTERM);
    });
    f.Timer1Timer();  // the login POST, which the server never answers
    session.join();

    ASSERT_TRUE(waitFor([&] { return !f.Timer1.isActive(); }, kPatienceMs));
    EXPECT_EQ(readOptionsLines(optionsPath()).value(0), QStringLiteral("42"));
    EXPECT_EQ(countLog(QStringLiteral("error: Request aborted: the program is ending")), 1);
    EXPECT_EQ(site.requests().size(), 1u);
}

}  // namespace
}  // namespace marvex::test
