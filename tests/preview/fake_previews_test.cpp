/*
 * Starts the fake server as a child process for each row of a fault table, asks it for a map list,
 * takes the preview address from the answer and has a real PreviewPlayer play it. The outcome is
 * then read from the player, its cache file and the fake audio output, which must agree: an empty
 * expected error means playing, cached and loaded, and a message means none of the three.
 * TUNDREL_BINARY_DIR has to point at the build tree, or the tests are skipped.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "support/wait_for.h"
#include "net/http.h"
#include "preview/fake_audio_output.h"
#include "preview/preview_player.h"
#include "support/child_process.h"

// The player against the real fake_beatsaver executable, once per preview
// fault it offers: each must end the way the player tells it apart.
class FakePreviewsTest : public QObject {
    Q_OBJECT

private:
    QString m_fake_path;

private Q_SLOTS:
    void initTestCase()
    {
        m_fake_path = qEnvironmentVariable("TUNDREL_BINARY_DIR") + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        if (!QFile::exists(m_fake_path))
            QSKIP("fake_beatsaver is not built");
    }

    void each_fault_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");  // empty: it plays
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("404 page") << QStringLiteral("status:404") << QStringLiteral("Сервер ответил 404");
        // A stall is no error for the user: the player fetches the remainder with range requests,
        // which this fault still answers.
        QTest::newRow("stall") << QStringLiteral("stall:9000") << QString();
        QTest::newRow("ranges ignored") << QStringLiteral("no-ranges:9000")
                                        << QStringLiteral("сервер игнорирует Range-запросы (ответ 200 вместо 206)");
        QTest::newRow("not mp3") << QStringLiteral("not-mp3")
                                 << QStringLiteral("Формат превью не распознан (mp3 повреждён или это не аудио)");
        QTest::newRow("truncated") << QStringLiteral("truncated:9000") << QString();
    }

    void each_fault()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QProcess fake;
        // Port 0 lets the system pick a free one, so parallel runs do not collide. The real number
        // is read from the ready line below.
        QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
        if (!fault.isEmpty())
            args << QStringLiteral("--preview-fault") << fault;
        fake.start(m_fake_path, args);
        const QString ready = wait_for_line(fake, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000);
        QVERIFY2(!ready.isEmpty(), "the fake did not start");
        // Takes what follows the equals sign, so "port=40123" yields 40123.
        const QString base = QStringLiteral("http://127.0.0.1:") + ready.section(QLatin1Char('='), 1);

        const Http::JsonResult page = wait_for(Http::get_json(this, base + QStringLiteral("/maps/latest?page=0")));
        QVERIFY(std::holds_alternative<QJsonValue>(page));
        const QJsonObject map = std::get<QJsonValue>(page).toObject()[QStringLiteral("docs")].toArray().first().toObject();
        const QString url =
            map[QStringLiteral("versions")].toArray().first().toObject()[QStringLiteral("previewURL")].toString();
        // Makes sure the preview is fetched from the fake and not from some outside host.
        QVERIFY(url.startsWith(base));

        QTemporaryDir dir;
        PreviewPlayer::Timing timing;
        timing.stall_seconds = 0.3;
        timing.timeout = 5.0;
        timing.retry_pause = 0.05;
        auto output = std::make_unique<FakeAudioOutput>();
        // The player takes ownership of the output; this pointer stays usable only while player
        // lives and keeps that output.
        FakeAudioOutput* out = output.get();
        PreviewPlayer player(dir.path(), std::move(output), timing);
        wait_for(player.play_url(url));
        // The checks below need no server: the preview has been fetched or has failed by now.
        stop_process(fake);

        QCOMPARE(player.last_error(), error);
        QCOMPARE(player.is_playing(), error.isEmpty());
        QCOMPARE(QFile::exists(player.cache_path(url)), error.isEmpty());
        // A truncated file still plays, only shorter, so it has a length range of its own.
        if (fault.startsWith(QStringLiteral("truncated")))
            QVERIFY(player.length() > 0.5 && player.length() < 3.0);
        else if (error.isEmpty())
            QVERIFY(player.length() > 3.0);
        QCOMPARE(out->is_loaded(), error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(FakePreviewsTest)
#include "fake_previews_test.moc"
