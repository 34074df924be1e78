/*
 * Checks how a stored difficulty selection is cleaned, edited, written back and matched against a
 * map's difficulties. The tests bind a filter to settings whose file sits at one path in a
 * temporary directory, change the filter, and then look for that file to learn whether the change
 * was written. Since the path is shared and looking also deletes the file, the order of changes
 * and save checks within a test matters.
 */
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/credential_store.h"
#include "settings/difficulty_filter.h"

class DifficultyFilterTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // One fixed path for the whole run, so a second AppSettings built on it reads what an earlier
    // one wrote.
    QString path() const { return _dir.filePath(QStringLiteral("settings.cfg")); }

    // The list is put straight into the field, unchecked and without a save. That lets a test
    // start from unknown labels or a wrong order, and leaves no file behind before the filter
    // acts.
    AppSettingsPtr settings(const QStringList& selection = {})
    {
        auto s = std::make_shared<AppSettings>(std::make_shared<MemoryCredentialStore>(), path());
        s->difficulty_filter = selection;
        return s;
    }

    // The settings file is rewritten on every effective change; removing it
    // first shows whether a change saved.
    bool saved_since_reset()
    {
        // Look before removing: the call uses up its own evidence, so it reports on the time since
        // the previous call, and a second call with no change in between returns false.
        const bool saved = QFile::exists(path());
        QFile::remove(path());
        return saved;
    }

private Q_SLOTS:
    // Test mode points QStandardPaths at test locations, away from the user's real ones. If the
    // temporary directory could not be created, failing here stops the run before tests work with
    // a useless path.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // Qt Test calls this after each data row as well as after each plain test, so a file saved by
    // one row cannot pass for a save in the next.
    void cleanup() { QFile::remove(path()); }

    void sanitize_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("expected");
        // Expected lists are in the order of the options, not of the input: "Expert,Easy,,Hard "
        // comes out as Easy, Hard, Expert.
        const QStringList easy_hard_expert{QStringLiteral("Easy"), QStringLiteral("Hard"), QStringLiteral("Expert")};
        // Splitting at commas gives "Expert", "Easy", "" and "Hard ". The empty piece is dropped
        // and the trailing blank of the last one is trimmed.
        QTest::newRow("comma text with an empty piece") << QVariant(QStringLiteral("Expert,Easy,,Hard ")) << easy_hard_expert;
        QTest::newRow("blanks after commas") << QVariant(QStringLiteral(" Hard , Expert,Easy")) << easy_hard_expert;
        QTest::newRow("number") << QVariant(5) << QStringList();
        QTest::newRow("lower-case label") << QVariant(QStringList{QStringLiteral("expert")}) << QStringList();
        // Trimming belongs to comma text. Inside a list " Easy" matches no option because of its
        // blank and is dropped, while ExpertPlus stays.
        QTest::newRow("list taken as it comes, not trimmed")
            << QVariant(QStringList{QStringLiteral(" Easy"), QStringLiteral("ExpertPlus")})
            << QStringList{QStringLiteral("ExpertPlus")};
        QTest::newRow("duplicates and order")
            << QVariant(QStringList{QStringLiteral("ExpertPlus"), QStringLiteral("Normal"), QStringLiteral("ExpertPlus")})
            << QStringList{QStringLiteral("Normal"), QStringLiteral("ExpertPlus")};
        // Items that are no label fall out one by one; 3 and true do not spoil the "Hard" between
        // them.
        QTest::newRow("list of other values")
            << QVariant(QVariantList{QVariant(3), QVariant(QStringLiteral("Hard")), QVariant(true)})
            << QStringList{QStringLiteral("Hard")};
        QTest::newRow("json array") << QVariant(QJsonArray{QStringLiteral("Expert"), 1, QStringLiteral("Easy")})
                                    << QStringList{QStringLiteral("Easy"), QStringLiteral("Expert")};
        QTest::newRow("nothing") << QVariant() << QStringList();
        // The keys of a map are not taken for labels, so even a key of "Easy" selects nothing.
        QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("Easy"), 1}}) << QStringList();
    }

    void sanitize()
    {
        QFETCH(QVariant, value);
        QFETCH(QStringList, expected);
        QCOMPARE(DifficultyFilter::sanitize(value), expected);
    }

    void make_reads_the_settings()
    {
        // Loading goes through the same cleaning: "bogus" is dropped and the other two change
        // places.
        auto filter = DifficultyFilter::make(settings({QStringLiteral("Expert"), QStringLiteral("bogus"), QStringLiteral("Easy")}));
        QCOMPARE(filter->selected(), (QStringList{QStringLiteral("Easy"), QStringLiteral("Expert")}));
        QVERIFY(filter->is_active());
        QVERIFY(filter->has(QStringLiteral("Easy")));
        QVERIFY(!filter->has(QStringLiteral("Hard")));
        QVERIFY(!saved_since_reset());  // loading does not write

        // A filter without settings has nothing to read; reload() must cope with that and leave
        // the selection and its label empty.
        DifficultyFilter unbound;
        unbound.reload();
        QVERIFY(!unbound.is_active());
        QCOMPARE(unbound.label(), QString());
    }

    void toggle_keeps_option_order_and_saves()
    {
        // The settings are kept in a variable so that the test can see the filter write its
        // selection back into the same object.
        auto s = settings();
        auto filter = DifficultyFilter::make(s);
        // Expert is ticked before Easy on purpose: a filter that merely appended would give
        // "Expert, Easy" below.
        filter->toggle(QStringLiteral("Expert"), true);
        QVERIFY(saved_since_reset());
        filter->toggle(QStringLiteral("Easy"), true);
        QVERIFY(saved_since_reset());
        QCOMPARE(filter->selected(), (QStringList{QStringLiteral("Easy"), QStringLiteral("Expert")}));
        QCOMPARE(filter->label(), QStringLiteral("Easy, Expert"));
        QCOMPARE(s->difficulty_filter, filter->selected());

        // Replaces both earlier labels. The shown text differs from the stored one here: "Expert+"
        // on screen, "ExpertPlus" in the settings.
        filter->select_only(QStringLiteral("ExpertPlus"));
        QCOMPARE(filter->label(), QStringLiteral("Expert+"));
        QCOMPARE(s->difficulty_filter, QStringList{QStringLiteral("ExpertPlus")});

        // What was saved comes back in a new run.
        AppSettings back(std::make_shared<MemoryCredentialStore>(), path());
        // Reads the file written by select_only() above. A call to saved_since_reset() between the
        // two would delete that file and leave nothing to load.
        back.load_from_disk();
        QCOMPARE(back.difficulty_filter, QStringList{QStringLiteral("ExpertPlus")});
    }

    // Each start list must already be clean and in option order, because the test compares the
    // final selection with it unchanged.
    void changes_that_change_nothing_do_not_save_data()
    {
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("label");
        const QStringList expert{QStringLiteral("Expert")};
        QTest::newRow("tick a selected label") << expert << QStringLiteral("tick") << QStringLiteral("Expert");
        QTest::newRow("untick an unselected label") << expert << QStringLiteral("untick") << QStringLiteral("Hard");
        QTest::newRow("tick an unknown label") << expert << QStringLiteral("tick") << QStringLiteral("expert");
        QTest::newRow("clear an empty selection") << QStringList() << QStringLiteral("clear") << QString();
        QTest::newRow("select the only label again") << expert << QStringLiteral("only") << QStringLiteral("Expert");
        // An empty label asks for an empty selection, which is already the case in this row, so
        // nothing is written.
        QTest::newRow("select nothing when empty") << QStringList() << QStringLiteral("only") << QString();
        // The selection stays a subset of the options.
        QTest::newRow("select only an unknown label") << expert << QStringLiteral("only") << QStringLiteral("Impossible");
        QTest::newRow("select only a label of another case") << expert << QStringLiteral("only") << QStringLiteral("hard");
    }

    void changes_that_change_nothing_do_not_save()
    {
        QFETCH(QStringList, start);
        QFETCH(QString, action);
        QFETCH(QString, label);
        auto filter = DifficultyFilter::make(settings(start));
        // The last branch takes whatever is not tick, untick or clear, so a new action word needs
        // its own branch or it will run as select_only().
        if (action == QLatin1String("tick"))
            filter->toggle(label, true);
        else if (action == QLatin1String("untick"))
            filter->toggle(label, false);
        else if (action == QLatin1String("clear"))
            filter->clear();
        else
            filter->select_only(label);
        // Both checks are needed: a filter could keep the right selection and still rewrite the
        // file.
        QCOMPARE(filter->selected(), start);
        QVERIFY(!saved_since_reset());
    }

    void untick_clear_and_select_nothing()
    {
        auto filter = DifficultyFilter::make(settings({QStringLiteral("Hard"), QStringLiteral("Expert")}));
        filter->toggle(QStringLiteral("Hard"), false);
        QCOMPARE(filter->selected(), QStringList{QStringLiteral("Expert")});
        QVERIFY(saved_since_reset());
        filter->clear();
        QVERIFY(!filter->is_active());
        QVERIFY(saved_since_reset());
        // Ticking first gives select_only() something to remove; with an empty selection the next
        // check would pass even if the call did nothing.
        filter->toggle(QStringLiteral("Normal"), true);
        filter->select_only(QString());
        QVERIFY(filter->selected().isEmpty());
    }

    void accepts_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("map");
        QTest::addColumn<bool>("passes");
        const QStringList expert{QStringLiteral("Expert")};
        // An empty selection means no filtering, so even a map without difficulties passes. The
        // last row shows the same map rejected once a label is selected.
        QTest::newRow("no filter, no difficulties") << QStringList() << QStringList() << true;
        QTest::newRow("no filter") << QStringList() << QStringList{QStringLiteral("Easy")} << true;
        QTest::newRow("standard expert") << expert << QStringList{QStringLiteral("Hard"), QStringLiteral("Expert")} << true;
        // Labels are compared whole: "Expert (OneSaber)" starts with Expert but does not count as
        // it, and neither does ExpertPlus in the next row.
        QTest::newRow("one-saber expert only") << expert << QStringList{QStringLiteral("Expert (OneSaber)")} << false;
        QTest::newRow("expert plus is not expert") << expert << QStringList{QStringLiteral("ExpertPlus")} << false;
        // One label in common is enough: the map lacks Easy, but ExpertPlus is on both sides.
        QTest::newRow("any selected label")
            << QStringList{QStringLiteral("Easy"), QStringLiteral("ExpertPlus")}
            << QStringList{QStringLiteral("Normal"), QStringLiteral("ExpertPlus")} << true;
        QTest::newRow("map without difficulties") << expert << QStringList() << false;
    }

    void accepts()
    {
        QFETCH(QStringList, selection);
        QFETCH(QStringList, map);
        QFETCH(bool, passes);
        auto filter = DifficultyFilter::make(settings(selection));
        QCOMPARE(filter->accepts(map), passes);
    }
};

// The guiless main runs on QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(DifficultyFilterTest)
#include "difficulty_filter_test.moc"
