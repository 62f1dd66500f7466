#include "core/OrderedQueue.h"

#include <QTest>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Far beyond any wait here: only a queue that never gets there fails it.
constexpr auto Eventually = 30s;

// What ran, in order, from whichever thread.
class TTrail
{
public:
    void Add(const char* step)
    {
        std::lock_guard lock(m_mutex);
        m_steps.emplace_back(step);
    }
    std::vector<std::string> Steps()
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_steps;
};

bool Arrives(const std::shared_future<void>& signal)
{
    return signal.wait_for(Eventually) == std::future_status::ready;
}

// True once a job posted now has run: everything queued before it is done.
bool RunsNext(TOrderedQueue& queue)
{
    auto ran = std::make_shared<std::promise<void>>();
    const std::shared_future<void> signal = ran->get_future().share();
    queue.Post(
        [ran]() -> TOrderedQueue::TFollowUp {
            ran->set_value();
            return {};
        },
        [] {});
    return Arrives(signal);
}

// A job that holds the resource until Release, then adds its step to the trail; made once it
// has started.
class TLongJob
{
public:
    TLongJob(TOrderedQueue& queue, TTrail& trail, const char* step)
    {
        auto started = std::make_shared<std::promise<void>>();
        m_started = started->get_future().share();
        queue.Post(
            [&trail, step, started,
             released = m_release.get_future().share()]() -> TOrderedQueue::TFollowUp {
                started->set_value();
                released.wait();
                trail.Add(step);
                return {};
            },
            [] {});
    }
    bool Started() const { return Arrives(m_started); }
    void Release() { m_release.set_value(); }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_started;
};

} // namespace

class tst_OrderedQueue : public QObject
{
    Q_OBJECT

private slots:
    void nextJobRunsWhileAFollowUpWaits();
    void followUpsNeverPileUp();
    void destructionFinishesFollowUpsAndDropsWaitingJobs();
    void runOrPostServesAnIdleQueueAtOnce();
    void jobBehindABusyResourceExpiresInTime();
    void runAndWaitOutlastsTheLimit();
    void runAndWaitGivesBackTheError();
    void closingRefusesWaitingJobsAtOnce();
};

// The encoder's next card must not wait for the previous card's records.
void tst_OrderedQueue::nextJobRunsWhileAFollowUpWaits()
{
    TTrail trail;
    std::promise<void> release, secondRan, allDone;
    const std::shared_future<void> released = release.get_future().share();
    {
        TOrderedQueue queue(0ms);
        queue.Post(
            [&]() -> TOrderedQueue::TFollowUp {
                trail.Add("job 1");
                return [&, released] {
                    released.wait();
                    trail.Add("follow-up 1");
                };
            },
            [] {});
        queue.Post(
            [&]() -> TOrderedQueue::TFollowUp {
                trail.Add("job 2");
                secondRan.set_value();
                return [&] {
                    trail.Add("follow-up 2");
                    allDone.set_value();
                };
            },
            [] {});
        QVERIFY(Arrives(secondRan.get_future().share()));
        release.set_value();
        QVERIFY(Arrives(allDone.get_future().share()));
    }
    const std::vector<std::string> expected{"job 1", "job 2", "follow-up 1", "follow-up 2"};
    QVERIFY(trail.Steps() == expected);
}

// One follow-up running, one waiting: the job after that waits for a place, so written cards
// never run far ahead of their records.
void tst_OrderedQueue::followUpsNeverPileUp()
{
    TTrail trail;
    std::promise<void> release, thirdRan, fourthRan;
    const std::shared_future<void> released = release.get_future().share();
    TOrderedQueue queue(0ms);
    for (int job = 1; job <= 3; ++job) {
        queue.Post(
            [&, job]() -> TOrderedQueue::TFollowUp {
                if (job == 3)
                    thirdRan.set_value();
                return [&, released] { released.wait(); };
            },
            [] {});
    }
    queue.Post(
        [&]() -> TOrderedQueue::TFollowUp {
            trail.Add("job 4");
            fourthRan.set_value();
            return {};
        },
        [] {});
    QVERIFY(Arrives(thirdRan.get_future().share()));
    const std::shared_future<void> fourth = fourthRan.get_future().share();
    QCOMPARE(fourth.wait_for(200ms), std::future_status::timeout);
    QVERIFY(trail.Steps().empty());
    release.set_value();
    QVERIFY(Arrives(fourth));
}

// Follow-ups answer work already done (a written card): they run even at shutdown. Jobs that
// never had their turn are dropped, neither run nor expired.
void tst_OrderedQueue::destructionFinishesFollowUpsAndDropsWaitingJobs()
{
    TTrail trail;
    std::promise<void> release, thirdRan;
    const std::shared_future<void> released = release.get_future().share();
    auto queue = std::make_unique<TOrderedQueue>(0ms);
    for (int job = 1; job <= 3; ++job) {
        queue->Post(
            [&, job]() -> TOrderedQueue::TFollowUp {
                if (job == 3)
                    thirdRan.set_value();
                return [&, released] {
                    released.wait();
                    trail.Add("follow-up");
                };
            },
            [] {});
    }
    // Job 4 holds a token whose end says that the job was let go.
    std::promise<void> fourthLetGo;
    std::shared_ptr<void> token(nullptr, [&fourthLetGo](void*) { fourthLetGo.set_value(); });
    queue->Post(
        [&, token = std::move(token)]() -> TOrderedQueue::TFollowUp {
            trail.Add("job 4");
            return {};
        },
        [&] { trail.Add("expiry 4"); });
    QVERIFY(Arrives(thirdRan.get_future().share()));

    std::thread destroying([&queue] { queue.reset(); });
    // The queue lets job 4 go while the follow-ups still wait: it was dropped, not run.
    QVERIFY(Arrives(fourthLetGo.get_future().share()));
    release.set_value();
    destroying.join();
    const std::vector<std::string> expected(3, "follow-up");
    QVERIFY(trail.Steps() == expected);
}

// A request that finds the encoder free is served on its own thread, one that finds it busy
// waits its turn: never two at once, never out of order.
void tst_OrderedQueue::runOrPostServesAnIdleQueueAtOnce()
{
    TTrail trail;
    TOrderedQueue queue(0ms);
    std::thread::id ranOn;
    queue.RunOrPost(
        [&]() -> TOrderedQueue::TFollowUp {
            ranOn = std::this_thread::get_id();
            trail.Add("idle");
            return {};
        },
        [] {});
    QVERIFY(ranOn == std::this_thread::get_id());

    std::promise<void> done;
    TLongJob longJob(queue, trail, "long");
    QVERIFY(longJob.Started());
    queue.RunOrPost(
        [&]() -> TOrderedQueue::TFollowUp {
            trail.Add("behind");
            done.set_value();
            return {};
        },
        [] {});
    QVERIFY((trail.Steps() == std::vector<std::string>{"idle"}));
    longJob.Release();
    QVERIFY(Arrives(done.get_future().share()));
    QVERIFY((trail.Steps() == std::vector<std::string>{"idle", "long", "behind"}));
}

// A card request that waits too long hears so while the encoder is still busy, also when it
// comes to a queue that had nothing waiting.
void tst_OrderedQueue::jobBehindABusyResourceExpiresInTime()
{
    TTrail trail;
    TOrderedQueue queue(50ms);
    std::promise<void> expired;
    TLongJob longJob(queue, trail, "long");
    QVERIFY(longJob.Started());
    // Nothing is queued now; the next job is the first to wait.
    std::this_thread::sleep_for(20ms);
    queue.Post(
        [&]() -> TOrderedQueue::TFollowUp {
            trail.Add("late job");
            return {};
        },
        [&] {
            trail.Add("expired");
            expired.set_value();
        });
    QVERIFY(Arrives(expired.get_future().share()));
    longJob.Release();
    QVERIFY(RunsNext(queue));
    QVERIFY((trail.Steps() == std::vector<std::string>{"expired", "long"}));
}

// The test dialog waits for the encoder as long as it takes: a turn that expires behind a long
// job is taken again, and the work runs once.
void tst_OrderedQueue::runAndWaitOutlastsTheLimit()
{
    TTrail trail;
    TOrderedQueue queue(20ms);
    TLongJob longJob(queue, trail, "long job");
    QVERIFY(longJob.Started());
    std::thread releaser([&longJob] {
        std::this_thread::sleep_for(200ms); // ten limits: the first turns expire
        longJob.Release();
    });
    queue.RunAndWait([&] { trail.Add("work"); });
    releaser.join();
    QVERIFY((trail.Steps() == std::vector<std::string>{"long job", "work"}));
}

void tst_OrderedQueue::runAndWaitGivesBackTheError()
{
    TOrderedQueue queue(0ms);
    std::thread::id ranOn;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue.RunAndWait([&ranOn] {
        ranOn = std::this_thread::get_id();
        throw std::runtime_error("device failed");
    }));
    QVERIFY(ranOn != std::this_thread::get_id());
}

// When the listener stops, requests waiting for the encoder hear at once that their card was
// not written, and so do later ones; the card being written finishes with its follow-up, and
// the test dialog's work keeps its turn.
void tst_OrderedQueue::closingRefusesWaitingJobsAtOnce()
{
    TTrail trail;
    TOrderedQueue queue(0ms);
    std::promise<void> release, started, followed;
    queue.Post(
        [&, released = release.get_future().share()]() -> TOrderedQueue::TFollowUp {
            started.set_value();
            released.wait();
            trail.Add("running");
            return [&] {
                trail.Add("follow-up");
                followed.set_value();
            };
        },
        [&] { trail.Add("running refused"); });
    QVERIFY(Arrives(started.get_future().share()));
    queue.Post(
        [&]() -> TOrderedQueue::TFollowUp {
            trail.Add("waiting ran");
            return {};
        },
        [&] { trail.Add("waiting refused"); });

    queue.Close();
    QVERIFY(queue.IsClosed());
    QVERIFY((trail.Steps() == std::vector<std::string>{"waiting refused"}));
    queue.RunOrPost(
        [&]() -> TOrderedQueue::TFollowUp {
            trail.Add("later ran");
            return {};
        },
        [&] { trail.Add("later refused"); });
    QVERIFY((trail.Steps() == std::vector<std::string>{"waiting refused", "later refused"}));

    std::thread dialog([&] { queue.RunAndWait([&] { trail.Add("dialog"); }); });
    release.set_value();
    dialog.join();
    QVERIFY(Arrives(followed.get_future().share()));
    std::vector<std::string> steps = trail.Steps();
    QVERIFY((std::vector<std::string>(steps.begin(), steps.begin() + 3) ==
             std::vector<std::string>{"waiting refused", "later refused", "running"}));
    std::sort(steps.begin() + 3, steps.end());
    QVERIFY((std::vector<std::string>(steps.begin() + 3, steps.end()) ==
             std::vector<std::string>{"dialog", "follow-up"}));

    queue.Open();
    QVERIFY(RunsNext(queue));
}

QTEST_GUILESS_MAIN(tst_OrderedQueue)
#include "tst_orderedqueue.moc"
