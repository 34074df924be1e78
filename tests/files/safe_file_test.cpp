/*
 * Checks, through tables of named rows, how a file is read under a size bound and how free text
 * becomes a file name. Qt Test calls a _data function first and then runs the function of the same
 * name once per row, with QFETCH taking the row's values by column name. The reading test makes a
 * real object on disk for its row, while the naming tests only compare strings.
 */
#include "support/test_main.h"

#include "files/file_names.h"
#include "files/safe_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class SafeFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_only_small_regular_files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("regular") << "regular" << int(SafeFile::Status::Ok);
        QTest::newRow("exactly the bound") << "at-bound" << int(SafeFile::Status::Ok);
        QTest::newRow("one byte over") << "over" << int(SafeFile::Status::TooLarge);
        QTest::newRow("missing") << "missing" << int(SafeFile::Status::Missing);
        QTest::newRow("link to a regular file") << "link" << int(SafeFile::Status::NotRegular);
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so a read
        // that waited would hang on this row.
        QTest::newRow("fifo") << "fifo" << int(SafeFile::Status::NotRegular);
        QTest::newRow("folder") << "folder" << int(SafeFile::Status::NotRegular);
        QTest::newRow("name with NUL") << "nul" << int(SafeFile::Status::Failed);
    }
    void reads_only_small_regular_files()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("state.json"));
        // The length doubles as the bound given to read: 16 bytes pass, and the 17 of the "over"
        // row are too large.
        const QByteArray text(16, 'x');
        // On failure QVERIFY and QCOMPARE leave the enclosing function with a bare return, so this
        // lambda has to return void.
        const auto write = [](const QString& path, const QByteArray& data) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(data), data.size());
        };
        QString path = target;
        if (kind == u"regular" || kind == u"at-bound")
            write(target, text);
        else if (kind == u"over")
            write(target, text + "y");
        else if (kind == u"link") {
            // The linked file could be read by itself, so NotRegular can come only from the link.
            write(dir.filePath(QStringLiteral("real")), text);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), target));
        } else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else if (kind == u"folder")
            QVERIFY(QDir().mkpath(target));
        else if (kind == u"nul") {
            // A native call would stop at the NUL and open this valid file; Failed shows that the
            // name is refused, not cut.
            write(target, text);
            path = target + QChar(0) + QStringLiteral("x");
        }
        const SafeFile::Read read = SafeFile::read(path, text.size());
        QCOMPARE(int(read.status), status);
        if (read.ok())
            QCOMPARE(read.data, text);
        else
            QVERIFY(read.data.isEmpty());
    }

    void names_that_become_paths_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Song") << QStringLiteral("Song");
        QTest::newRow("interior NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QStringLiteral("ab");
        QTest::newRow("dot and NUL") << QStringLiteral(".") + QChar(0) + QStringLiteral("x") << QStringLiteral(".x");
        QTest::newRow("two dots and NUL") << QStringLiteral("..") + QChar(0) + QStringLiteral("x") << QStringLiteral("..x");
        // BEL and ESC vanish and the blank was already there, while tabs and line breaks below
        // turn into blanks. The blank also ends the hex escape, which would otherwise take in the
        // b.
        QTest::newRow("bell and escape") << QStringLiteral("a\x07\x1b b") << QStringLiteral("a b");
        QTest::newRow("separators") << QStringLiteral("a/b\\c:d") << QStringLiteral("a b c d");
        QTest::newRow("tabs and breaks") << QStringLiteral("a\tb\nc") << QStringLiteral("a b c");
    }
    void names_that_become_paths()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        const QString made = FileNames::sanitize(title);
        QCOMPARE(made, name);
        QVERIFY(!made.contains(QChar(0)));
    }

    void single_components_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("single");
        QTest::newRow("name") << QStringLiteral("Song (2)") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("parent") << QStringLiteral("..") << false;
        QTest::newRow("climbing") << QStringLiteral("../../outside/dir") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        // Refused although POSIX allows a backslash in a name; sanitize likewise replaces it with
        // a blank.
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) << false;
    }
    void single_components()
    {
        QFETCH(QString, name);
        QFETCH(bool, single);
        QCOMPARE(FileNames::is_single_component(name), single);
    }
};

QTEST_GUILESS_MAIN(SafeFileTest)
#include "safe_file_test.moc"
