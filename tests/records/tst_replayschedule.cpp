// When the outbox's replays are handed on: a write kept while a replay ends still gets one.

#include "records/ReplaySchedule.h"

#include <QTest>

#include <atomic>

class tst_ReplaySchedule : public QObject
{
    Q_OBJECT

private slots:
    void keptWhileReplayEndsIsReplayed();
};

void tst_ReplaySchedule::keptWhileReplayEndsIsReplayed()
{
    std::atomic<int> started{0};
    TReplaySchedule schedule([&started] { ++started; });
    schedule.Wanted(true);
    QTRY_COMPARE(started.load(), 1);
    // The replay has emptied the outbox; before it says so, a write is kept and wants one.
    schedule.Wanted(false);
    schedule.Done();
    schedule.Ended();
    QTRY_COMPARE_WITH_TIMEOUT(started.load(), 2, 30000);
    // That replay finds nothing new and ends the round.
    schedule.Done();
    schedule.Ended();
}

QTEST_GUILESS_MAIN(tst_ReplaySchedule)
#include "tst_replayschedule.moc"
