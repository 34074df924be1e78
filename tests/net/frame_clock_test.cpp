/*
 * Checks FrameClock on a running event loop: when it ticks, for whom, how long it says a frame
 * took and what rate it reports. The clock tests subscribe lambdas, some of which write to locals
 * of the test, and spin the event loop with QTRY_ macros or qWait where they need frames.
 * PaintedRate needs no event loop, because the test hands it the times itself.
 */
#include "support/test_main.h"

#include "net/frame_clock.h"

#include <QElapsedTimer>

class FrameClockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runs_only_while_needed()
    {
        FrameClock clock;
        QVERIFY(!clock.is_running());
        QObject first;
        QObject second;
        QList<double> deltas;
        clock.subscribe(&first, [&deltas](double delta) { deltas << delta; });
        clock.subscribe(&second, [](double) {});
        QVERIFY(clock.is_running());
        QCOMPARE(clock.subscriber_count(), 2);
        QTRY_VERIFY(deltas.size() >= 3);
        for (double delta : deltas)
            QVERIFY2(delta > 0.0 && delta < 1.0, qPrintable(QString::number(delta)));

        clock.unsubscribe(&first);
        QVERIFY(clock.is_running());
        const qsizetype seen = deltas.size();
        QTest::qWait(60);
        QCOMPARE(deltas.size(), seen);  // no more frames for the one that left
        clock.unsubscribe(&second);
        QVERIFY(!clock.is_running());
        QCOMPARE(clock.rate(), 0.0);
    }

    void subscription_ends_with_the_object()
    {
        FrameClock clock;
        auto* subscriber = new QObject;
        clock.subscribe(subscriber, [](double) {});
        QVERIFY(clock.is_running());
        // The counts are checked right after the delete, with no turn of the event loop between,
        // so the clock has to drop a dying subscriber at once and stop if it was the last.
        delete subscriber;
        QCOMPARE(clock.subscriber_count(), 0);
        QVERIFY(!clock.is_running());
    }

    void subscribers_may_leave_during_a_frame()
    {
        FrameClock clock;
        QObject a;
        QObject b;
        int a_frames = 0;
        int b_frames = 0;
        // a removes b before b's turn in the same frame, then itself.
        clock.subscribe(&a, [&](double) {
            ++a_frames;
            clock.unsubscribe(&b);
            clock.unsubscribe(&a);
        });
        // b has to be subscribed after a: the test counts on calls in order of subscription, so
        // that b is still waiting for its turn when a removes it. Called first, b would leave
        // b_frames at 1.
        clock.subscribe(&b, [&](double) { ++b_frames; });
        QTRY_VERIFY(!clock.is_running());
        QCOMPARE(a_frames, 1);
        QCOMPARE(b_frames, 0);
    }

    void rate_follows_the_frames()
    {
        FrameClock clock;
        QObject subscriber;
        bool block = false;
        clock.subscribe(&subscriber, [&block](double) {
            if (!block)
                return;
            // Cleared before the loop below, so that a single frame is held up and the ones after
            // it run normally.
            block = false;
            // The interface thread is held up for a while.
            QElapsedTimer held;
            held.start();
            while (held.elapsed() < 700) {
            }
        });
        QTest::qWait(400);
        const double running = clock.rate();
        QVERIFY2(running > 15.0 && running < 90.0, qPrintable(QString::number(running)));
        block = true;
        QTRY_VERIFY(!block);
        const double stalled = clock.rate();
        QVERIFY2(stalled < running / 2.0, qPrintable(QStringLiteral("%1 then %2").arg(running).arg(stalled)));
    }

    // Paused, the clock runs no frame and keeps its subscribers; resumed,
    // the first frame's duration does not count the pause.
    void pause_keeps_subscribers()
    {
        FrameClock clock;
        QObject subscriber;
        QList<double> deltas;
        clock.subscribe(&subscriber, [&deltas](double delta) { deltas.append(delta); });
        QTRY_VERIFY(!deltas.isEmpty());
        clock.set_paused(true);
        QVERIFY(clock.is_paused());
        QVERIFY(!clock.is_running());
        deltas.clear();
        QTest::qWait(300);
        QVERIFY(deltas.isEmpty());
        QVERIFY(clock.is_subscribed(&subscriber));
        clock.set_paused(false);
        QVERIFY(clock.is_running());
        QTRY_VERIFY(!deltas.isEmpty());
        // The pause lasted 300 ms, so a delta that counted it would be at least 0.3; a value under
        // 0.2 shows it was left out.
        QVERIFY2(deltas.first() < 0.2, qPrintable(QString::number(deltas.first())));
        // A subscription made while paused waits for the resume.
        clock.set_paused(true);
        QObject late;
        clock.subscribe(&late, [](double) {});
        QVERIFY(!clock.is_running());
        clock.set_paused(false);
        QVERIFY(clock.is_running());
    }

    // Frames painted in the second up to now: older ones drop out, an idle
    // second reads 0.
    void painted_rate()
    {
        PaintedRate painted;
        QCOMPARE(painted.rate(0), 0);
        for (qint64 at = 0; at < 1000; at += 100)
            painted.note(at);
        QCOMPARE(painted.rate(999), 10);
        // The window is 1000 ms long without its far end: at 1000 the frame noted at 0 is gone,
        // and at 1450 those up to 400 are, which leaves 500 to 900.
        QCOMPARE(painted.rate(1000), 9);
        QCOMPARE(painted.rate(1450), 5);
        QCOMPARE(painted.rate(5000), 0);
        painted.note(5001);
        QCOMPARE(painted.rate(5001), 1);
    }
};

QTEST_MAIN(FrameClockTest)
#include "frame_clock_test.moc"
