/*
 * Checks the about screen against services with a known version: its texts and facts, the version
 * written again on resume, and what the copy button does. init() resets the device info and builds
 * services that report version 0.2; each test then calls open(), which puts a new screen in a host
 * window with those services. cleanup() takes the window down before the services.
 */
#include "support/screen_host.h"
#include "support/test_main.h"
#include "support/test_services.h"

#include "app/app_services.h"
#include "platform/device_info.h"
#include "ui/screens/about_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

class AboutScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    AppServices* _services = nullptr;
    QWidget* _window = nullptr;
    AboutScreen* _screen = nullptr;

    // Needs init() to have run, because the host hands _services to the screen. _screen is good
    // only until cleanup(), which deletes the window.
    void open()
    {
        _screen = new AboutScreen;
        _window = host_screen(_screen, _services, {}, Screen::TARGET_ABOUT);
    }

private Q_SLOTS:
    void init()
    {
        DeviceInfo::set_current({});
        _services = TestServices(_dir.path()).version(QStringLiteral("0.2")).take();
    }

    void cleanup()
    {
        // The window goes before the services its screen was given. If a test ends before open(),
        // the pointer is null and the delete does nothing.
        delete _window;
        _window = nullptr;
        delete _services;
        _services = nullptr;
    }

    void texts()
    {
        open();
        QCOMPARE(_screen->screen_title(), QStringLiteral("О приложении"));
        QCOMPARE(_screen->screen_subtitle(), QStringLiteral("версия, автор, права"));
        QCOMPARE(_screen->version_label()->text(), QStringLiteral("Версия 0.2"));
        // qVersion() reports the Qt library loaded at run time, so the expected text follows it
        // and not a number fixed here.
        const QString engine = QStringLiteral("Qt ") + QString::fromLatin1(qVersion());
        QCOMPARE(AboutScreen::runtime_text(), engine);
        const QList<QPair<QString, QString>> facts{{QStringLiteral("Автор"), AboutScreen::AUTHOR},
                                                   {QStringLiteral("Год"), AboutScreen::YEAR},
                                                   {QStringLiteral("Пакет"), QStringLiteral("com.morvane.tundrel")},
                                                   {QStringLiteral("Движок"), engine}};
        QCOMPARE(_screen->facts(), facts);
        QCOMPARE(_screen->summary(), QStringLiteral("Tundrel 0.2 · пакет com.morvane.tundrel · %1 · автор %2, %3")
                                         .arg(engine, AboutScreen::AUTHOR, AboutScreen::YEAR));

        // Every label says something; the status line waits hidden.
        QVERIFY(_screen->status_label()->isHidden());
        for (QLabel* label : _screen->findChildren<QLabel*>()) {
            if (label != _screen->status_label())
                QVERIFY2(!label->text().trimmed().isEmpty(), qPrintable(label->objectName()));
        }
        // Two blank-line breaks give three paragraphs; one more break in the text would make this
        // 4.
        QCOMPARE(AboutScreen::DISCLAIMER.split(QStringLiteral("\n\n")).size(), 3);
        // The terms line reads in the body size.
        QLabel* rights = _screen->findChild<QLabel*>(QStringLiteral("Rights"));
        QVERIFY(rights);
        QCOMPARE(rights->font().pixelSize(), AppTheme::FONT_BODY);
    }

    void version_is_written_anew_on_resume()
    {
        open();
        _services->version = QStringLiteral("0.3");
        // A new value in the services leaves the label alone: the text is written on opening and
        // again by on_resume().
        QCOMPARE(_screen->version_label()->text(), QStringLiteral("Версия 0.2"));
        _screen->on_resume();
        QCOMPARE(_screen->version_label()->text(), QStringLiteral("Версия 0.3"));
    }

    void copy_puts_the_summary_on_the_clipboard_each_time()
    {
        open();
        QSignalSpy toasts(_screen, &Screen::toast);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // Taken while the status line is still hidden, so a shift caused by showing it would
        // appear in the comparison below.
        const QPoint place = _screen->copy_button()->mapTo(_window, QPoint(0, 0));
        for (int press = 0; press < 2; ++press) {
            // Without this the second pass would find the summary left by the first and prove
            // nothing about its own press.
            QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
            _screen->copy_button()->click();
            QCOMPARE(QGuiApplication::clipboard()->text(), _screen->summary());
            QCOMPARE(DeviceInfo::current().clipboard_text(), _screen->summary());
            QVERIFY(!_screen->status_label()->isHidden());
            QCOMPARE(_screen->status_label()->text(), QStringLiteral("Сведения скопированы в буфер"));
            QCoreApplication::processEvents();
            // The message appears where its room was: the button stays put.
            QCOMPARE(_screen->copy_button()->mapTo(_window, QPoint(0, 0)), place);
        }
        // The same message twice in a row still gives two toasts.
        QCOMPARE(toasts.count(), 2);
        QCOMPARE(toasts.at(0).first().toString(), QStringLiteral("Сведения скопированы в буфер"));
        QCOMPARE(toasts.at(1).first().toString(), QStringLiteral("Сведения скопированы в буфер"));
    }
};

QTEST_MAIN(AboutScreenTest)
#include "about_screen_test.moc"
