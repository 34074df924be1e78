/*
 * Checks that a failure notice shows its message in a readable danger colour, centred, with a
 * button only when an action text is given. Contrast is measured on pixels grabbed from the
 * painted label, using the luminance and contrast helpers. The drag state is shared by the whole
 * process, so the test sets it around a press and cleanup() resets it after each row.
 */
#include "support/test_main.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/failure_notice.h"
#include "ui/widgets/wrap_label.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. Black
// gives 0 and white gives 1.
double luminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Taking the larger luminance on top makes the order of the arguments irrelevant. The result runs
// from 1 for equal colours to 21 for black on white: 1.05 / 0.05.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class FailureNoticeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppTheme::install(); }
    // Runs even after a failed check, so a drag begun by one row cannot swallow the presses of the
    // next.
    void cleanup() { DragState::clear(); }

    // The message in the danger colour, readable on its panel, with its one
    // action; pressing it asks for the retry, except at the end of a drag.
    void shows_a_failure_with_its_action_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("button");
        QTest::newRow("retry") << FailureNotice::RETRY_TEXT << true;
        QTest::newRow("another action") << QStringLiteral("Открыть настройки") << true;
        QTest::newRow("no action") << QString() << false;
    }
    void shows_a_failure_with_its_action()
    {
        QFETCH(QString, action);
        QFETCH(bool, button);
        QWidget window;
        window.resize(600, 300);
        auto* layout = new QVBoxLayout(&window);
        auto* notice = new FailureNotice;
        layout->addWidget(notice, 0, Qt::AlignCenter);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!notice->is_showing());

        const QString message = QStringLiteral("Сервер BeatSaver не отвечает. Проверь подключение к сети.");
        notice->show_failure(message, action);
        QCoreApplication::processEvents();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->message(), message);
        QCOMPARE(notice->action_button()->isVisible(), button);
        QCOMPARE(notice->action_button()->text(), action);
        QCOMPARE(notice->message_label()->palette().color(QPalette::WindowText), AppTheme::DANGER);
        QVERIFY(notice->message_label()->font().pixelSize() >= AppTheme::FONT_BODY);

        // Painted: the text's brightest danger-like pixel against the panel.
        const QImage image = notice->message_label()->grab().toImage();
        // The corner pixel stands for the panel, which holds as long as no glyph reaches it.
        const QColor panel(image.pixel(0, 0));
        // Antialiased edges blend into the panel, so the highest ratio found is the one nearest
        // the solid stroke. 1.0 is the lowest ratio possible.
        double best = 1.0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, contrast(QColor(image.pixel(x, y)), panel));
        // 4.5 is the WCAG AA minimum for normal text.
        QVERIFY2(best >= 4.5, qPrintable(QString::number(best)));

        // Centred in its area.
        const QRect box(notice->mapTo(&window, QPoint(0, 0)), notice->size());
        // The tolerance absorbs integer rounding of the centre.
        QVERIFY(std::abs(box.center().x() - window.width() / 2) <= 2);

        if (!button)
            return;
        QSignalSpy retries(notice, &FailureNotice::retry_requested);
        DragState::begin();
        notice->action_button()->click();
        // click() emits synchronously, so the count can be read without waiting.
        QCOMPARE(retries.size(), 0);
        DragState::clear();
        notice->action_button()->click();
        QCOMPARE(retries.size(), 1);
        notice->clear();
        QVERIFY(!notice->is_showing());
    }
};

QTEST_MAIN(FailureNoticeTest)
#include "failure_notice_test.moc"
