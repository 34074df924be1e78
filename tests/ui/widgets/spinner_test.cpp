/*
 * Tests a turning ring by its pixels and by its state. The picture tests draw an unshown spinner
 * into a transparent image and probe points on the ring, where alpha or redness tells the arc from
 * the pale ring. The state tests follow the subscription to the shared frame clock through show,
 * stop, start and hide, and step the angle by hand with advance(), which takes seconds. The last
 * test drives a row that pairs a spinner with a label.
 */
#include "support/test_main.h"

#include "net/frame_clock.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/spinner.h"

#include <QLabel>
#include <QPainter>

#include <cmath>
#include <numbers>

class SpinnerTest : public QObject {
    Q_OBJECT

    static QImage render(Spinner& spinner, const QSize& size)
    {
        spinner.resize(size);
        // This format stores colour apart from alpha, so even a faint pixel still reads as full
        // red.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Leaving out DrawWindowBackground keeps the palette's fill out of the image; with it the
        // alpha probes would read that fill instead of the ring alone.
        spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // Alpha on the ring at an angle (radians from the right, clockwise).
    static double alpha_at(const QImage& image, double thickness, double angle)
    {
        // The thickness must be the one the spinner was made with. For 60 pixels and 6.0 the
        // radius is 24, so the top probe lands on (30, 6) and the bottom one on (30, 54).
        const double radius = std::min(image.width(), image.height()) / 2.0 - thickness;
        const double x = image.width() / 2.0 + radius * std::cos(angle);
        const double y = image.height() / 2.0 + radius * std::sin(angle);
        return image.pixelColor(int(x), int(y)).alphaF();
    }

private Q_SLOTS:
    void still_and_running_pictures_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<double>("top");     // alpha at the top of the ring
        QTest::addColumn<double>("right");   // just past the right-hand side, clockwise
        QTest::addColumn<double>("bottom");  // the bottom of the ring
        // Running at angle 0 the arc covers 0 .. 0.64π (right, down to left of bottom).
        QTest::newRow("running") << true << 0.16 << 1.0 << 1.0;
        // Stopped, the half-bright arc runs from the top (−π/2) to 0.14π, just past
        // the right side, over the pale ring: 0.5 + 0.16 × 0.5.
        QTest::newRow("stopped") << false << 0.58 << 0.58 << 0.16;
    }
    void still_and_running_pictures()
    {
        QFETCH(bool, running);
        Spinner spinner(60, 6.0, QColor(255, 0, 0));
        // A spinner is running from construction, so just the stopped case needs a call.
        if (!running)
            spinner.stop();
        QCOMPARE(spinner.running, running);
        const QImage image = render(spinner, QSize(60, 60));
        QFETCH(double, top);
        QFETCH(double, right);
        QFETCH(double, bottom);
        // The right probe sits at 0.1 rather than 0 because the running arc begins at 0, and a
        // point on its very end could read as half covered.
        const struct {
            const char* where;
            double angle;
            double want;
        } probes[] = {{"top", -std::numbers::pi / 2.0, top},
                      {"right", 0.1, right},
                      {"bottom", std::numbers::pi / 2.0, bottom}};
        for (const auto& probe : probes) {
            const double got = alpha_at(image, 6.0, probe.angle);
            // The tolerance absorbs smoothing and 8-bit rounding, yet stays far below 0.42, the
            // smallest gap between the expected levels 0.16, 0.58 and 1.0.
            QVERIFY2(std::abs(got - probe.want) < 0.06,
                     qPrintable(QStringLiteral("%1: %2, want %3").arg(probe.where).arg(got).arg(probe.want)));
        }
        // The arc is in the spinner's colour.
        const QColor arc = image.pixelColor(30, 3);
        QCOMPARE(arc.red(), 255);
        QCOMPARE(arc.green(), 0);
    }

    void backdrop_fills_the_box_and_the_arc_still_turns()
    {
        Spinner spinner(60, 6.0, QColor(255, 0, 0));
        spinner.set_backdrop(QColor(0, 0, 255));
        // The attribute promises Qt that the widget covers all its pixels, so what lies beneath
        // may be left unpainted. That holds just for an opaque backdrop.
        QVERIFY(spinner.testAttribute(Qt::WA_OpaquePaintEvent));
        // Alpha is no use over an opaque backdrop, so the red channel is read instead: blue adds
        // none, and the pale ring adds about 0.16 × 255 = 41.
        const auto redness = [](const QImage& image, double angle) {
            const double radius = std::min(image.width(), image.height()) / 2.0 - 6.0;
            return image.pixelColor(int(image.width() / 2.0 + radius * std::cos(angle)),
                                    int(image.height() / 2.0 + radius * std::sin(angle)))
                .red();
        };
        const QImage before = render(spinner, QSize(60, 60));
        // The corner lies well outside the ring, so blue here shows that the whole box is filled.
        QCOMPARE(before.pixelColor(1, 1), QColor(0, 0, 255));
        QVERIFY(redness(before, 0.3) > 200);
        QVERIFY(redness(before, std::numbers::pi * 1.5) < 100);
        // A quarter turn on: the arc has left the right-hand side.
        spinner.advance(std::numbers::pi / 2.0 / Spinner::SPEED);
        // The arc now covers 0.5π to 1.14π: π/2 + 0.3 is inside it, and 0.1, which it covered
        // before, is not.
        const QImage after = render(spinner, QSize(60, 60));
        QVERIFY(redness(after, std::numbers::pi / 2.0 + 0.3) > 200);
        QVERIFY(redness(after, 0.1) < 100);
        // A see-through backdrop leaves what is beneath to be painted.
        spinner.set_backdrop(QColor(0, 0, 255, 128));
        QVERIFY(!spinner.testAttribute(Qt::WA_OpaquePaintEvent));
    }

    void too_small_draws_nothing()
    {
        // By the radius formula in alpha_at this size gives 2.5 − 3 = −0.5, leaving no ring to
        // draw; the 8 pixel one below gives 4 − 3 = 1.
        Spinner spinner(5, 3.0);
        const QImage image = render(spinner, QSize(5, 5));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
        }
        // Just big enough: something shows.
        Spinner larger(8, 3.0);
        const QImage drawn = render(larger, QSize(8, 8));
        bool any = false;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                any = any || drawn.pixelColor(x, y).alpha() > 0;
        }
        QVERIFY(any);
    }

    void turns_only_while_shown_and_running()
    {
        FrameClock* clock = FrameClock::instance();
        Spinner spinner;
        QCOMPARE(spinner.minimumSize(), QSize(28, 28));
        QVERIFY(spinner.testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!clock->is_subscribed(&spinner));  // not on show yet
        spinner.show();
        QVERIFY(clock->is_subscribed(&spinner));
        // Waiting runs the event loop, which lets the clock's ticks reach the spinner.
        QTRY_VERIFY(spinner.angle() > 0.0);
        spinner.stop();
        QVERIFY(!clock->is_subscribed(&spinner));
        const double stopped_at = spinner.angle();
        // A stopped spinner ignores advance(), so the angle must be exactly the same.
        spinner.advance(0.5);
        QCOMPARE(spinner.angle(), stopped_at);
        spinner.start();
        QVERIFY(clock->is_subscribed(&spinner));
        spinner.hide();
        QVERIFY(!clock->is_subscribed(&spinner));
        // The clock is shared by the whole process, so this also needs every other subscriber to
        // be gone.
        QVERIFY(!clock->is_running());
    }

    void angle_wraps()
    {
        Spinner spinner;
        spinner.advance(1.0);
        QCOMPARE(spinner.angle(), Spinner::SPEED);
        spinner.advance(1.0);  // 10.4 rad is past a full turn
        // With 5.2 rad per second, two seconds give 10.4 − 6.283 = 4.117. The wrap rounds, hence
        // the tolerance; the first step stays under a full turn and is compared directly.
        QVERIFY(std::abs(spinner.angle() - (2.0 * Spinner::SPEED - 2.0 * std::numbers::pi)) < 1e-9);
    }

    void loading_row()
    {
        LoadingRow row(QStringLiteral("Ищу в BeatSaver…"), 22);
        QVERIFY(row.isHidden());
        QCOMPARE(row.label->text(), QStringLiteral("Ищу в BeatSaver…"));
        QCOMPARE(row.spinner->minimumSize(), QSize(22, 22));
        QCOMPARE(row.label->font().pixelSize(), 14);
        row.busy();
        // isHidden() reads the row's own hidden flag, so the check doesn't wait for a window to be
        // exposed.
        QVERIFY(!row.isHidden());
        QVERIFY(row.spinner->running);
        QCOMPARE(row.label->text(), QStringLiteral("Ищу в BeatSaver…"));  // kept without a text
        row.busy(QStringLiteral("Загружаю карты…"));
        QCOMPARE(row.label->text(), QStringLiteral("Загружаю карты…"));
        row.idle();
        QVERIFY(row.isHidden());
        QVERIFY(!row.spinner->running);
        // Going idle must also drop the clock subscription, or the clock would keep ticking for a
        // hidden row.
        QVERIFY(!FrameClock::instance()->is_subscribed(row.spinner));
        row.set_text(QStringLiteral("Читаю плейлист…"));
        QCOMPARE(row.label->text(), QStringLiteral("Читаю плейлист…"));
        QCOMPARE(LoadingRow().label->text(), QStringLiteral("Загружаю…"));
    }
};

QTEST_MAIN(SpinnerTest)
#include "spinner_test.moc"
