/*
 * Drives MapRow widgets through their accessors, buttons and signals and checks the texts, sizes,
 * colours and requests that come out. JSON built with MapDoc and DiffDoc becomes a Map,
 * shown_row() places a row for it in the test window, and the test then compares what the row
 * reports or paints. Services that a row consults, such as downloads, covers, bookmarks and
 * preview, are created inside single tests and hung on the shared AppServices, with fakes standing
 * in for HTTP, sound and the device. That makes order matter: a service is attached before the row
 * that needs it is set up, and many tests detach it or delete the window before the local service
 * goes out of scope. Drag state, interface scale, keyboard use and current device are
 * process-wide, so they are put back between tests.
 */
#include "support/fake_http_server.h"
#include "support/map_builder.h"
#include "support/silent_mp3.h"
#include "support/test_main.h"

#include "account/bookmarks_store.h"
#include "app/app_services.h"
#include "covers/image_cache.h"
#include "preview/fake_audio_output.h"
#include "preview/preview_player.h"
#include "library/download_manager.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/map_row.h"
#include "platform/fake_device_info.h"
#include <QAbstractButton>
#include "ui/widgets/spinner.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

using BSModels::Map;
using BSModels::MapPtr;
using MapBuilder::DiffDoc;
using MapBuilder::MapDoc;

namespace {

MapPtr map_of(const QJsonObject& doc)
{
    return Map::from_dict(doc);
}

// Encodes a one-colour picture in memory, so a fake server can serve it without a file on disk.
// The flat fill survives scaling and cropping, which lets a test tell two covers apart by a single
// pixel from the middle.
QByteArray png(int width, int height, const QColor& fill = QColor(200, 40, 90))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Contrast of two colours as the WCAG defines it (1 to 21).
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& color) {
        // Undoes the sRGB curve before the channels are weighted, because luminance is a sum of
        // linear light. Near black the curve is a straight line, hence the two branches.
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    // The 0.05 is part of the formula and also keeps the divisor above zero for black. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// The contrast a widget's text has on its own background, as painted: the
// commonest colour is the background, the text's core the colour farthest
// from it.
double painted_contrast(QWidget* widget)
{
    // Counts painted pixels instead of asking the palette, so a style sheet or a disabled state
    // that changes the colours is measured too.
    const QImage image = widget->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    // Starts below any real count, so the first colour is taken whatever its count is. If two
    // colours tie, the one the hash yields first is kept, so the result is meaningful only where
    // the background clearly covers more pixels than the text.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // A colour has contrast 1 with itself, so a widget painted in one flat colour returns 1.0.
    // Smoothed glyph edges are blends that lie nearer to the background, and taking the maximum
    // skips over them.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(background), QColor(it.key())));
    return best;
}

}  // namespace

// Qt Test runs the private slots one after another, and a slot whose name ends in _data supplies
// the rows for the slot of the same name without that ending. init() and cleanup() surround each
// such row, so every row starts with a new window and new services. The window owns the column and
// the rows added to it; the services are owned here and deleted by hand.
class MapRowTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    AppServices* _services = nullptr;
    QWidget* _window = nullptr;
    QVBoxLayout* _column = nullptr;

    // A shown row inside the test window, as a list would hold it.
    static MapRow::Options narrow_options(bool narrow)
    {
        MapRow::Options options;
        options.narrow = narrow;
        return options;
    }

    // Sets the row up before it has a parent, then adds it to the column, which makes the window
    // its owner, so callers never delete it. Can be called several times in one test to stack
    // rows. If the window is not exposed in time, the row is still returned and the caller's own
    // checks decide the outcome.
    MapRow* shown_row(const MapPtr& map, const MapRow::Options& options = MapRow::Options())
    {
        auto* row = new MapRow;
        row->setup(_services, map, options);
        _column->addWidget(row);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window))
            return row;
        // Lets pending layout and paint work run, so that geometry read right after this call is
        // that of a laid-out row.
        QCoreApplication::processEvents();
        return row;
    }

    // Sends the event to the native window instead of to a widget, so Qt picks the receiver under
    // the point, as it does for real input. The position is in window coordinates, and the window
    // must have been shown, since it has no handle before that. Delivery is synchronous: the
    // effect can be checked on the next line.
    void send_mouse(QEvent::Type type, const QPoint& local, Qt::MouseButtons held)
    {
        QWindow* window = _window->windowHandle();
        // A move is not caused by a button, so it names none and tells of a held one only through
        // the held set. A press or release names the left button, and for a release the held set
        // is already empty.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const QPointF global = QPointF(local) + QPointF(window->mapToGlobal(QPoint(0, 0)));
        QMouseEvent event(type, QPointF(local), QPointF(local), global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Redirects the standard locations to test folders for the whole run, so nothing here
        // reads or writes the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // Builds the state that each test starts from. The settings object is new every time, but its
    // file path lies in a folder that lasts for the whole run, so a file saved there by one test
    // would be found by the next.
    void init()
    {
        DragState::clear();
        _services = new AppServices;
        _services->settings = std::make_shared<AppSettings>(nullptr, _dir.filePath(QStringLiteral("settings.cfg")));
        _window = new QWidget;
        _window->resize(1100, 700);
        _column = new QVBoxLayout(_window);
        _column->setAlignment(Qt::AlignTop);
    }

    // Runs after a failed test too, which matters because QVERIFY and QCOMPARE return from the
    // test at once and skip its own tidying. The window goes before the services because its rows
    // were set up with the services pointer. Tests that already deleted the window set it to null,
    // and deleting null does nothing.
    void cleanup()
    {
        AppTheme::set_scale(1.0);
        delete _window;
        _window = nullptr;
        delete _services;
        _services = nullptr;
        DragState::clear();
    }

    void texts_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("authors");
        QTest::addColumn<QString>("stats");

        // Fixes the number formats: 15300 downloads shorten to 15.3 thousand, 90 votes for and 10
        // against give 90% positive, and the score 0.9 gives the 90% rating. The first number
        // passed to stats(), 2500000, has no item in the line. The wall and bomb items are not set
        // here; they come from the builder's defaults.
        QTest::newRow("full") << MapDoc("a1").song(QStringLiteral("Ringed Genesis"), QStringLiteral("Edelritter"))
                                     .name(QStringLiteral("Ringed Genesis"))
                                     .level_author(QStringLiteral("Nyri0"))
                                     .stats(2500000, 15300, 90, 10, 0.9)
                                     .uploaded(QStringLiteral("2024-03-05T10:20:30Z"))
                                     .json()
                              << "Ringed Genesis" << "Edelritter · маппер: Nyri0"
                              << "скачиваний 15.3 тыс. · рейтинг 90% · 90% положительных · стены до 20 · бомбы до 12 · загружено 2024-03-05";
        // With no song author the second line has a single part and so no separator. With no votes
        // and a zero score, the rating and the share of positive votes are left out instead of
        // being shown as 0%.
        QTest::newRow("uploader stands in for the level author")
            << MapDoc("a2").name(QStringLiteral("X")).level_author(QString()).uploader(7, QStringLiteral("upl"))
                   .set_metadata(QStringLiteral("songAuthorName"), QString()).stats(0, 3, 0, 0, 0).uploaded(QStringLiteral("2023-01-02"))
                   .json()
            << "X" << "маппер: upl" << "скачиваний 3 · стены до 20 · бомбы до 12 · загружено 2023-01-02";
        // Three votes against and none for do show 0% positive, since there are votes to count. A
        // missing date still leaves its label with a trailing space at the end of the line, and
        // the exact comparison includes that space.
        QTest::newRow("no name, no metadata, no uploader name")
            << MapDoc("a3").name(QString()).remove(QStringLiteral("metadata")).set_uploader(QStringLiteral("name"), QString())
                   .stats(1, 1, 0, 3, 0).uploaded(QString()).json()
            << "(без названия)" << "" << "скачиваний 1 · 0% положительных · стены до 20 · бомбы до 12 · загружено ";
    }

    void texts()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(QString, title);
        QFETCH(QString, authors);
        QFETCH(QString, stats);
        MapRow* row = shown_row(map_of(doc));
        QCOMPARE(row->shown_title(), title);
        QCOMPARE(row->shown_authors(), authors);
        QCOMPARE(row->shown_stats(), stats);
    }

    void chips_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        QTest::addColumn<QStringList>("expected");  // without the difficulty chip

        // Zero notes, notes per second and stars keep the star chip out, so the expected lists
        // name just what a case sets itself. In the same way a tempo or duration of zero yields no
        // chip.
        const QList<DiffDoc> plain{DiffDoc(QStringLiteral("Expert")).notes(0).nps(0).stars(0)};
        // 174.6 rounds to 175, and 185 seconds are 3 minutes and 5 seconds, with the seconds
        // padded to two digits.
        QTest::newRow("bpm rounds, duration as clock")
            << MapDoc("c1").bpm(174.6).duration(185).diffs(plain).json() << QStringList{"175 BPM", "3:05"};
        QTest::newRow("ranked wins over qualified")
            << MapDoc("c2").bpm(0).duration(0).ranked().qualified().diffs(plain).json() << QStringList{"Ranked"};
        QTest::newRow("qualified only")
            << MapDoc("c3").bpm(0).duration(0).qualified().diffs(plain).json() << QStringList{"Qualified"};
        QTest::newRow("automapper and stars")
            << MapDoc("c4").bpm(0).duration(0).automapper()
                   .diffs({DiffDoc(QStringLiteral("Expert")).notes(0).nps(0).stars(7.254)}).json()
            << QStringList{"AI-маппинг", "7.25 ★"};
        // Halves of the exact value go to the even digit, as C's "%.0f" and "%.2f" do.
        QTest::newRow("halves round as in C")
            << MapDoc("c6").bpm(120.5).duration(0)
                   .diffs({DiffDoc(QStringLiteral("Expert")).notes(0).nps(0).stars(7.125)}).json()
            << QStringList{"120 BPM", "7.12 ★"};
        QTest::newRow("no metadata at all")
            << MapDoc("c5").remove(QStringLiteral("metadata")).diffs(plain).json() << QStringList{};
        // The mods are gathered over all difficulties and shown in one fixed order: Expert brings
        // Noodle and Hard brings Chroma and Vivify, yet Chroma comes first.
        QTest::newRow("curated, BeatLeader stars, the mods it needs")
            << MapDoc("c7").bpm(0).duration(0).set(QStringLiteral("curatedAt"), QStringLiteral("2024-05-18T00:00:00Z"))
                   .diffs({DiffDoc(QStringLiteral("Expert")).notes(0).nps(0).stars(4.5).set(QStringLiteral("blStars"), 5.25)
                               .set(QStringLiteral("ne"), true),
                           DiffDoc(QStringLiteral("Hard")).notes(0).nps(0).set(QStringLiteral("chroma"), true)
                               .set(QStringLiteral("vivify"), true)})
                   .json()
            << QStringList{"Curated", "4.50 ★", "BL 5.25 ★", "Chroma", "Noodle", "Vivify"};
    }

    // The chips for note density and jump speed depend on the builder's defaults, so they are
    // taken from the map and added to the expected list when they are not empty. The order is
    // therefore checked as well: the case's own chips, then density, then speed, and the
    // difficulties last.
    void chips()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(QStringList, expected);
        const MapPtr map = map_of(doc);
        MapRow* row = shown_row(map);
        QStringList chips = row->shown_chips();
        if (!map->npm_text().isEmpty())
            expected.append(map->npm_text());
        if (!MapRow::njs_text(*map).isEmpty())
            expected.append(MapRow::njs_text(*map));
        // Taking the last entry of an empty list is not allowed, so this must pass before the
        // difficulty chip is removed.
        QVERIFY(!chips.isEmpty());
        const QString difficulty = chips.takeLast();
        QVERIFY2(difficulty.contains(QStringLiteral("Expert")), qPrintable(difficulty));
        QCOMPARE(chips, expected);
    }

    void difficulty_chip_is_cut_and_absent_without_difficulties()
    {
        // Five modes with five difficulties each make 25 entries, far more than fit in a chip.
        QList<DiffDoc> many;
        for (const char* c : {"Standard", "OneSaber", "NoArrows", "Lawless", "90Degree"})
            for (const char* d : {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"})
                many.append(DiffDoc(d, c));
        MapRow* row = shown_row(map_of(MapDoc("d1").diffs(many).json()));
        const QString chip = row->shown_chips().constLast();
        // Counts code points, not UTF-16 units, so a symbol stored as a surrogate pair counts once
        // towards the 40.
        QVERIFY(chip.toUcs4().size() <= 40);
        // Without a version there are no difficulties to list, and with zero tempo and duration no
        // other chip remains, so the list is empty and holds no blank chip.
        MapRow* bare = shown_row(map_of(MapDoc("d2").no_versions().bpm(0).duration(0).json()));
        QCOMPARE(bare->shown_chips(), QStringList());
    }

    // Orientation changes the sizes of a wide row alone: the cover goes from 88 to 72 and the
    // least height follows, 24 more than the cover in both cases. A narrow row keeps 64 and 82
    // either way, and only its arrangement changes.
    void layouts_data()
    {
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<bool>("portrait");
        QTest::addColumn<int>("cover");
        QTest::addColumn<int>("min_height");

        QTest::newRow("wide landscape") << false << false << 88 << 112;
        QTest::newRow("wide portrait") << false << true << 72 << 96;
        QTest::newRow("narrow landscape") << true << false << 64 << 82;
        QTest::newRow("narrow portrait") << true << true << 64 << 82;
    }

    void layouts()
    {
        QFETCH(bool, narrow);
        QFETCH(bool, portrait);
        QFETCH(int, cover);
        QFETCH(int, min_height);
        // Set before the row exists, so the row has to read the orientation during setup. The
        // change on a living row is tested separately.
        _services->set_portrait(portrait);
        MapRow* row = shown_row(map_of(MapDoc("l1").json()), narrow_options(narrow));
        QCOMPARE(row->cover_frame()->size(), QSize(cover, cover));
        QCOMPARE(row->minimumHeight(), min_height);
        // The minimum is a floor, not a fixed height: text that wraps may make the row taller.
        QVERIFY(row->height() >= min_height);
        QCOMPARE(row->bookmark_box() != nullptr, !narrow);
        // Portrait puts the buttons under the title, landscape beside it.
        QWidget* info = row->info_column();
        QWidget* actions = row->actions_column();
        // The two columns are compared by geometry(), which is relative to the parent, so the test
        // relies on both having the same one. QRect's bottom() and right() are the last pixel
        // inside the box, one less than the true edge, so boxes that touch still pass. In portrait
        // the buttons must also start further left than the text column.
        if (portrait) {
            QVERIFY(actions->geometry().top() >= info->geometry().bottom());
            QVERIFY(actions->geometry().left() < info->geometry().left());
        } else {
            QVERIFY(actions->geometry().left() >= info->geometry().right());
        }
        QCOMPARE(row->download_button()->text(), QStringLiteral("Скачать"));
        QCOMPARE(row->preview_button()->text(), QStringLiteral("▶"));
        QVERIFY(row->download_button()->minimumWidth() == (narrow ? 108 : 132));
    }

    // Keeps pointers to the button and the box across two changes of orientation and compares them
    // afterwards. A row that rebuilt its widgets would look the same but lose their state and
    // connections, and that would fail here.
    void layout_switch_moves_the_same_widgets()
    {
        MapRow* row = shown_row(map_of(MapDoc("s1").json()));
        QPushButton* download = row->download_button();
        QCheckBox* bookmark = row->bookmark_box();
        QVERIFY(!row->laid_out_portrait());

        _services->set_portrait(true);
        QCoreApplication::processEvents();
        QVERIFY(row->laid_out_portrait());
        QCOMPARE(row->cover_frame()->width(), 72);
        // Moving widgets into other boxes takes effect when the layout is next activated, so the
        // position is polled, while the cover size above is expected at once.
        QTRY_VERIFY(row->actions_column()->geometry().top() >= row->info_column()->geometry().bottom());
        QCOMPARE(row->download_button(), download);
        // The button sits in a holder widget inside the actions column, hence two steps up. This
        // proves that it was moved along with the column and not left under its old parent.
        QCOMPARE(row->download_button()->parentWidget()->parentWidget(), row->actions_column());

        // The same layout again only resizes the cover: the boxes stay.
        QLayout* boxes = row->layout();
        row->apply_layout();
        QCOMPARE(row->layout(), boxes);

        _services->set_portrait(false);
        QCoreApplication::processEvents();
        QVERIFY(!row->laid_out_portrait());
        QCOMPARE(row->cover_frame()->width(), 88);
        QTRY_VERIFY(row->actions_column()->geometry().left() >= row->info_column()->geometry().right());
        QCOMPARE(row->bookmark_box(), bookmark);
    }

    // Covers, fonts and the row's height follow the interface's scale, on
    // the same row.
    void row_follows_the_scale()
    {
        MapRow* row = shown_row(map_of(MapDoc("s1").json()));
        QCOMPARE(row->cover_frame()->width(), 88);
        QCOMPARE(row->minimumHeight(), 112);
        // Takes the first ElideLabel found. The same lookup is repeated after scaling, so both
        // sizes belong to the same label.
        const int title_font = row->findChild<ElideLabel*>()->font().pixelSize();
        // No events are processed between the change and the checks, so the row must resize during
        // this call. 88 becomes 132 and 112 becomes 168, and the font is rounded to a whole pixel.
        AppTheme::set_scale(1.5);
        QCOMPARE(row->cover_frame()->width(), 132);
        QCOMPARE(row->minimumHeight(), 168);
        QCOMPARE(row->findChild<ElideLabel*>()->font().pixelSize(), int(std::lround(title_font * 1.5)));
        // A row made while scaled starts at the scaled sizes.
        MapRow* later = shown_row(map_of(MapDoc("s2").json()));
        QCOMPARE(later->cover_frame()->width(), 132);
        // Going back must give the exact starting sizes, also for the row that was made while
        // scaled. Sizes have to be worked out from the unscaled values, not by dividing the
        // current ones.
        AppTheme::set_scale(1.0);
        QCOMPARE(row->cover_frame()->width(), 88);
        QCOMPARE(later->cover_frame()->width(), 88);
        QCOMPARE(later->minimumHeight(), 112);
    }

    // A pointer press leaves no focus frame on the card; the keyboard can
    // still reach it.
    void pointer_press_does_not_focus_the_row()
    {
        MapRow* row = shown_row(map_of(MapDoc("f1").json()));
        row->clearFocus();
        // Clicks near the top edge, on the card itself and not on one of its buttons, which handle
        // focus on their own.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 6));
        QVERIFY(!row->hasFocus());
        QVERIFY(row->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(row->focusPolicy() & Qt::ClickFocus));

        // Focused while the keyboard is not in use (a screen change), it shows no frame.
        QApplication::setActiveWindow(_window);
        AppTheme::set_keyboard_in_use(false);
        row->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(row->hasFocus());
        const QImage quiet = row->grab().toImage();
        // Column 0 at half height lies on the card's left border, away from the corners, so this
        // one pixel tells which frame is drawn.
        QCOMPARE(QColor(quiet.pixel(0, quiet.height() / 2)), AppTheme::BORDER);

        // From the keyboard it gets the accent frame of the application sheet,
        // without a sheet of its own.
        AppTheme::set_keyboard_in_use(true);
        QVERIFY(row->styleSheet().isEmpty());
        const QImage focused = row->grab().toImage();
        QCOMPARE(QColor(focused.pixel(0, focused.height() / 2)), AppTheme::ACCENT);
        // Three pixels below the top edge the card's own surface must show again. This proves that
        // the accent is a thin frame and not a fill.
        QCOMPARE(QColor(focused.pixel(focused.width() / 2, 3)), AppTheme::SURFACE_RAISED);
        row->clearFocus();
        const QImage plain = row->grab().toImage();
        QCOMPARE(QColor(plain.pixel(0, plain.height() / 2)), AppTheme::BORDER);
        AppTheme::set_keyboard_in_use(false);
    }

    // The statistics line wraps between its items, never before a separator.
    void stats_line_wraps_between_items()
    {
        const QString line = QStringLiteral(
            "скачиваний 248.8 тыс. · прослушиваний 746.5 тыс. · 92% положительных · загружено 2024-09-01");
        const QString kept = MapRow::unbreakable_items(line);
        // Turning the no-break spaces back gives the original line, so the helper swaps spaces and
        // neither adds nor drops a character.
        QCOMPARE(QString(kept).replace(QChar::Nbsp, QLatin1Char(' ')), line);
        QFont font;
        font.setPixelSize(AppTheme::FONT_SMALL);
        // Widths at which every item fits a line of its own.
        for (int width : {260, 340, 420, 560}) {
            QTextLayout layout(kept, font);
            QTextOption option;
            // This mode falls back to breaking inside a word when nothing else fits. A width too
            // small for an item would therefore split it, which is why the widths above are chosen
            // wide enough.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            QStringList lines;
            for (QTextLine text_line = layout.createLine(); text_line.isValid(); text_line = layout.createLine()) {
                // The line is filled when its width is set, so its start and length are read only
                // after this. Once the text is used up, createLine() returns an invalid line and
                // the loop ends.
                text_line.setLineWidth(width);
                lines.append(kept.mid(text_line.textStart(), text_line.textLength()));
            }
            layout.endLayout();
            // Without at least one break the checks below would pass without testing anything.
            QVERIFY(lines.size() > 1);
            for (int i = 0; i < lines.size(); ++i) {
                QVERIFY2(!lines.at(i).trimmed().startsWith(QChar(0x00B7)), qPrintable(lines.join(u'|')));
                if (i + 1 < lines.size())
                    QVERIFY2(lines.at(i).trimmed().endsWith(QChar(0x00B7)), qPrintable(lines.join(u'|')));
            }
        }
        // The no-break spaces serve the layout alone: the text a row reports has ordinary ones, so
        // it can be compared with plain strings.
        MapRow* row = shown_row(map_of(MapDoc("w1").json()));
        QVERIFY(!row->shown_stats().contains(QChar::Nbsp));
    }

    void badge_note_and_extra()
    {
        MapRow* row = shown_row(map_of(MapDoc("b1").json()),
                                {.narrow = true,
                                 .badge = QStringLiteral("Лучшее совпадение"),
                                 .badge_color = AppTheme::SUCCESS,
                                 .note = QStringLiteral("совпадение 92%"),
                                 .note_color = AppTheme::TEXT_MUTED,
                                 .extra = QStringLiteral("Выбрать")});
        QCOMPARE(row->shown_badge(), QStringLiteral("Лучшее совпадение"));
        QCOMPARE(row->options().badge_color, QColor(AppTheme::SUCCESS));
        QCOMPARE(row->shown_note(), QStringLiteral("совпадение 92%"));
        QVERIFY(row->extra_button());
        QCOMPARE(row->extra_button()->toolTip(), QStringLiteral("Поставить эту карту"));
        // The spy is connected before the click, since the signal is emitted during click() and
        // would be missed afterwards.
        QSignalSpy extra(row, &MapRow::extra_requested);
        row->extra_button()->click();
        QCOMPARE(extra.count(), 1);
        // A narrow row has no bookmark box; refreshing it is harmless.
        QVERIFY(!row->bookmark_box());
        row->refresh_bookmark();

        MapRow* plain = shown_row(map_of(MapDoc("b2").json()));
        QVERIFY(!plain->extra_button());
        QCOMPARE(plain->shown_badge(), QString());
    }

    // Uses click(), which toggles a checkable button and emits its signals without any mouse
    // event. During a drag the row therefore has to do two things: hold back its own signal and
    // return the box to its former state. Both are checked, first with DragState set and then with
    // it cleared.
    void press_handlers_ignore_a_drag()
    {
        MapRow* row = shown_row(map_of(MapDoc("p1").json()));
        row->set_selectable(true);
        QSignalSpy downloads(row, &MapRow::download_requested);
        QSignalSpy bookmarks(row, &MapRow::bookmark_requested);
        QSignalSpy selections(row, &MapRow::selected_changed);

        // Input that reaches the row while a glide counts as dragging.
        DragState::begin();
        row->download_button()->click();
        row->bookmark_box()->click();
        row->selection_box()->click();
        QCOMPARE(downloads.count(), 0);
        QCOMPARE(bookmarks.count(), 0);
        QCOMPARE(selections.count(), 0);
        QVERIFY(!row->bookmark_box()->isChecked());
        QVERIFY(!row->selected());

        DragState::clear();
        row->download_button()->click();
        row->selection_box()->click();
        QCOMPARE(downloads.count(), 1);
        QCOMPARE(selections.count(), 1);
        QCOMPARE(selections.first().at(1).toBool(), true);
        QVERIFY(row->selected());
        // The click ticks the box at once, but the row only asks for a bookmark and does not store
        // one. refresh_bookmark() then sets the box to what the store says, and here that means
        // unticked.
        row->bookmark_box()->click();
        QCOMPARE(bookmarks.count(), 1);
        // Without a bookmarks store nothing holds the map: the box shows that.
        row->refresh_bookmark();
        QVERIFY(!row->bookmark_box()->isChecked());
        QCOMPARE(row->bookmark_box()->toolTip(), QStringLiteral("Добавить в закладки"));
    }

    void selection_box_set_without_event()
    {
        MapRow* row = shown_row(map_of(MapDoc("q1").json()));
        QSignalSpy selections(row, &MapRow::selected_changed);
        QVERIFY(row->selection_box()->isHidden());
        // The second argument is the selection to show. It must not emit selected_changed, so code
        // that restores a selection does not trigger its own handler.
        row->set_selectable(true, true);
        QVERIFY(row->selected());
        // Asks for a selected row that is not selectable. Switching selection off wins, so a
        // hidden box never leaves a row counted as selected.
        row->set_selectable(false, true);
        QVERIFY(!row->selected());
        QCOMPARE(selections.count(), 0);
    }

    // The card and its box inside a real drag-scrolling list, fed through
    // the window as the platform delivers input.
    void click_opens_and_drag_does_not()
    {
        auto* scroll = new DragScrollContainer;
        scroll->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        QList<MapRow*> made;
        // Twelve rows at least 112 high need 1344 pixels in a window of 700, which leaves plenty
        // to scroll. The rows go straight into the list, because shown_row() would put them in the
        // window's column.
        for (int i = 0; i < 12; ++i) {
            auto* row = new MapRow;
            row->setup(_services, map_of(MapDoc(MapBuilder::map_id(i)).json()));
            rows->addWidget(row);
            made.append(row);
        }
        scroll->setWidget(list);
        _column->addWidget(scroll, 1);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 200);

        MapRow* row = made.first();
        QSignalSpy opens(row, &MapRow::open_requested);
        QSignalSpy bookmarks(row, &MapRow::bookmark_requested);
        // Mapped to window coordinates because send_mouse() expects those. It stays right only
        // while the list is at the top.
        const QPoint on_title = row->info_column()->mapTo(_window, QPoint(20, 12));

        send_mouse(QEvent::MouseButtonPress, on_title, Qt::LeftButton);
        send_mouse(QEvent::MouseButtonRelease, on_title, Qt::NoButton);
        QCOMPARE(opens.count(), 1);
        QCOMPARE(opens.first().first().value<MapPtr>()->id, row->map->id);

        // Moves up by 30 and then by 60 with the button held, so the container takes the gesture
        // over before the release. The count stays at 1 from the plain click above, and the list
        // has scrolled instead.
        send_mouse(QEvent::MouseButtonPress, on_title, Qt::LeftButton);
        send_mouse(QEvent::MouseMove, on_title - QPoint(0, 30), Qt::LeftButton);
        send_mouse(QEvent::MouseMove, on_title - QPoint(0, 60), Qt::LeftButton);
        send_mouse(QEvent::MouseButtonRelease, on_title - QPoint(0, 60), Qt::NoButton);
        QCOMPARE(opens.count(), 1);
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // Ends the gesture and returns the list to the top before the next point is mapped.
        // Otherwise leftover movement could shift the box away from under the press.
        scroll->reset_gesture();
        scroll->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();

        // A drag that starts on the bookmark box leaves it as it was.
        const QCheckBox* box = row->bookmark_box();
        const QPoint on_box = box->mapTo(_window, QPoint(10, box->height() / 2));
        send_mouse(QEvent::MouseButtonPress, on_box, Qt::LeftButton);
        send_mouse(QEvent::MouseMove, on_box - QPoint(0, 40), Qt::LeftButton);
        send_mouse(QEvent::MouseButtonRelease, on_box - QPoint(0, 40), Qt::NoButton);
        QVERIFY(!box->isChecked());
        QCOMPARE(bookmarks.count(), 0);
        scroll->reset_gesture();

        // The keyboard's accept action on a focused row.
        row->setFocus();
        QTest::keyClick(row, Qt::Key_Return);
        QCOMPARE(opens.count(), 2);
    }

    void download_button_follows_the_installed_state()
    {
        QTemporaryDir levels;
        // The folder is set before the manager is made and the index is read, since the lookup of
        // installed maps depends on it.
        _services->settings->beat_saber_dir = levels.path();
        DownloadManager downloads(_services->settings);
        _services->downloads = &downloads;
        const MapPtr installed = map_of(MapDoc("e1").json());
        const QString folder = levels.filePath(QStringLiteral("e1 (Test Song)"));
        QVERIFY(QDir().mkpath(folder));
        // The folder name alone is not relied on here: the marker file written into it ties the
        // folder to the map.
        QVERIFY(Installer::write_marker(folder, installed));
        downloads.refresh_installed();

        MapRow* row = shown_row(installed);
        // The index may land after the row is drawn; the row follows it.
        QTRY_COMPARE(row->download_button()->text(), QStringLiteral("Установлена"));
        QVERIFY(!row->download_button()->isEnabled());
        // Disabled, yet readable at arm's length.
        QVERIFY2(painted_contrast(row->download_button()) >= 4.5,
                 qPrintable(QString::number(painted_contrast(row->download_button()))));
        QCOMPARE(row->download_button()->toolTip(), QStringLiteral("Лежит в %1").arg(folder));

        MapRow* fresh = shown_row(map_of(MapDoc("e2").json()));
        QCOMPARE(fresh->download_button()->text(), QStringLiteral("Скачать"));
        QVERIFY(fresh->download_button()->isEnabled());
        QCOMPARE(fresh->download_button()->toolTip(), QStringLiteral("Скачать карту"));

        // Removed behind the row's back: the row follows the index once it is read again.
        QVERIFY(QDir(folder).removeRecursively());
        downloads.refresh_installed();
        QTRY_COMPARE(row->download_button()->text(), QStringLiteral("Скачать"));
        // The manager is local and ends with this function, before cleanup() runs, so the rows
        // that use it are deleted first.
        delete _window;
        _window = nullptr;
    }

    // The download button follows the map's newest job and keeps every
    // button of the row where it stood.
    void download_button_follows_its_job_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("queued") << int(JobStatus::Queued) << qint64(0) << qint64(0) << "В очереди" << false;
        QTest::newRow("downloading, size known")
            << int(JobStatus::Downloading) << qint64(29) << qint64(100) << "Скачано 29%" << false;
        QTest::newRow("downloading, size unknown")
            << int(JobStatus::Downloading) << qint64(5000) << qint64(0) << "Скачиваю…" << false;
        QTest::newRow("installing") << int(JobStatus::Installing) << qint64(100) << qint64(100) << "Распаковка"
                                    << false;
        QTest::newRow("failed: may be tried again")
            << int(JobStatus::Failed) << qint64(0) << qint64(0) << "Скачать" << true;
        QTest::newRow("stopped") << int(JobStatus::Stopped) << qint64(0) << qint64(0) << "Скачать" << true;
    }

    void download_button_follows_its_job()
    {
        QFETCH(int, status);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        DownloadManager downloads(_services->settings);
        _services->downloads = &downloads;
        const MapPtr map = map_of(MapDoc("j1").json());
        MapRow* row = shown_row(map);
        QSignalSpy asked(row, &MapRow::download_requested);
        // Buttons sit in nested holders, so each position is mapped to the row. The boxes then
        // compare equal only if no button has moved or changed size as seen by the user.
        const auto geometry = [row] {
            QList<QRect> boxes;
            for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
                boxes.append(QRect(button->mapTo(row, QPoint()), button->size()));
            return boxes;
        };
        const QList<QRect> idle = geometry();
        QCOMPARE(row->download_button()->text(), QStringLiteral("Скачать"));

        // The job is filled in by hand, put into the manager's list and announced by emitting the
        // signal here. No download runs, so each state can be shown on its own and stays still.
        auto job = std::make_shared<DownloadManager::Job>();
        job->map = map;
        job->target_id = QStringLiteral("beat_saber");
        job->status = JobStatus(status);
        job->received = received;
        job->total = total;
        job->error = QStringLiteral("сеть пропала");
        downloads.jobs.append(job);
        Q_EMIT downloads.job_updated(job);
        QCOMPARE(row->download_button()->text(), text);
        QCOMPARE(row->download_button()->isEnabled(), enabled);
        // A new button text posts a layout request that has not been handled yet. Delivering it
        // now makes a possible shift visible; without this the comparison would see the old
        // positions and pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(geometry(), idle);

        // A press while the job runs queues nothing more.
        row->download_button()->click();
        // click() on a disabled button does nothing, so one request is expected for failed and
        // stopped jobs and none for the others.
        QCOMPARE(asked.count(), enabled ? 1 : 0);

        // Another map's job leaves the row alone.
        auto other = std::make_shared<DownloadManager::Job>();
        other->map = map_of(MapDoc("j2").json());
        other->status = JobStatus::Queued;
        downloads.jobs.append(other);
        Q_EMIT downloads.job_updated(other);
        QCOMPARE(row->download_button()->text(), text);
        _services->downloads = nullptr;
        delete _window;
        _window = nullptr;
    }

    // A row handed another map shows it on the same widgets, whatever the
    // first map showed (a badge, a note, an extra action, more chips).
    void rebinding_shows_the_new_map()
    {
        MapRow::Options first;
        first.badge = QStringLiteral("Лучшее совпадение");
        first.note = QStringLiteral("совпадение 92%");
        first.note_color = AppTheme::WARNING;
        first.extra = QStringLiteral("Выбрать");
        const MapPtr ranked = map_of(MapDoc("r1").name(QStringLiteral("First")).ranked(true).stats(0, 10, 5, 5, 0.5).json());
        const MapPtr plain = map_of(MapDoc("r2").name(QStringLiteral("Second")).level_author(QStringLiteral("Other"))
                                        .stats(0, 99, 0, 0, 0).json());
        MapRow* row = shown_row(ranked, first);
        // Remembers the child pointers in order, so the later comparison fails if rebinding
        // creates, deletes or reorders a widget, even when their number stays the same.
        const QList<QWidget*> parts = row->findChildren<QWidget*>();
        QVERIFY(row->shown_chips().contains(QStringLiteral("Ranked")));

        row->setup(_services, plain);
        QCoreApplication::processEvents();
        QCOMPARE(row->findChildren<QWidget*>(), parts);
        // Takes the expected texts from the same static helpers the row offers. Their wording is
        // covered by the earlier tests; here only the switch to the new map counts.
        QCOMPARE(row->shown_title(), MapRow::title_text(*plain));
        QCOMPARE(row->shown_authors(), MapRow::authors_text(*plain));
        QCOMPARE(row->shown_stats(), MapRow::stats_text(*plain));
        QStringList chips;
        for (const MapRow::Chip& chip : MapRow::chips_for(*plain))
            chips.append(chip.text);
        QCOMPARE(row->shown_chips(), chips);
        QVERIFY(!row->shown_chips().contains(QStringLiteral("Ranked")));
        QCOMPARE(row->shown_badge(), QString());
        QCOMPARE(row->shown_note(), QString());
        // The button is still among the children, as the comparison above shows, but the accessor
        // gives null as long as the options name no extra action.
        QVERIFY(!row->extra_button());
        for (QWidget* part : parts) {
            if (auto* label = qobject_cast<ElideLabel*>(part); label && label->text().isEmpty())
                QVERIFY2(!label->isVisible(), "an empty line keeps no place");
        }
        // The row's signals carry the map it shows now.
        QSignalSpy opened(row, &MapRow::open_requested);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(opened.count(), 1);
        // Compares the pointers, so the signal must carry the very map object handed to setup(),
        // not an equal one.
        QCOMPARE(opened.at(0).at(0).value<MapPtr>(), plain);

        // And back: the badge, note and extra come back on their widgets.
        row->setup(_services, ranked, first);
        QCoreApplication::processEvents();
        QCOMPARE(row->shown_badge(), first.badge);
        QCOMPARE(row->shown_note(), first.note);
        QVERIFY(row->extra_button() && row->extra_button()->isVisible());
        QCOMPARE(row->findChildren<QWidget*>().size(), parts.size());
    }

    // The cover of the map shown before arrives after the row shows another
    // map: it never lands on the new one.
    void rebinding_drops_a_late_cover_data()
    {
        QTest::addColumn<bool>("second_has_cover");
        QTest::newRow("to a map with a cover") << true;
        QTest::newRow("to a map without one") << false;
    }

    void rebinding_drops_a_late_cover()
    {
        QFETCH(bool, second_has_cover);
        FakeHttpServer server;
        QVERIFY(server.listening());
        // The 800 ms delay keeps the old request open until the row has been given its next map.
        // Red and blue make it plain which cover ended up in the row.
        server.on("GET", QStringLiteral("/old.png"),
                  FakeHttpServer::Answer::text(200, png(64, 64, Qt::red), "image/png").delay(800));
        server.on("GET", QStringLiteral("/new.png"), FakeHttpServer::Answer::text(200, png(64, 64, Qt::blue), "image/png"));
        QTemporaryDir covers;
        ImageCache cache(covers.path());
        _services->images = &cache;
        const MapPtr old_map = map_of(MapDoc("c1").set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/old.png"))).json());
        MapDoc next("c2");
        if (second_has_cover)
            next.set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/new.png")));
        else
            next.no_versions();
        const MapPtr new_map = map_of(next.json());

        MapRow* row = shown_row(old_map);
        // A visible spinner proves that the old cover is really being waited for. Without it the
        // rebinding might come too early to test anything.
        QTRY_VERIFY(row->cover_spinner()->isVisible());
        row->setup(_services, new_map);
        if (second_has_cover)
            QTRY_VERIFY(!row->cover_image().isNull());
        // The old answer comes and goes.
        QTRY_COMPARE(server.hits(QStringLiteral("/old.png")), 1);
        QTRY_COMPARE(cache.active(), 0);
        QTest::qWait(50);
        if (second_has_cover) {
            const QImage shown = row->cover_image();
            QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
        } else {
            QVERIFY(row->cover_image().isNull());
            QVERIFY(!row->cover_spinner()->isVisible());
        }
    }

    // A row handed a map whose job runs shows that job's state; handed a
    // map without one, it offers the download again, and the other map's
    // job no longer moves it.
    void rebinding_follows_the_new_maps_job()
    {
        DownloadManager downloads(_services->settings);
        _services->downloads = &downloads;
        const MapPtr busy = map_of(MapDoc("d1").json());
        const MapPtr idle = map_of(MapDoc("d2").json());
        auto job = std::make_shared<DownloadManager::Job>();
        job->map = busy;
        job->target_id = QStringLiteral("beat_saber");
        job->status = JobStatus::Downloading;
        job->received = 30;
        job->total = 100;
        downloads.jobs.append(job);

        // The busy map's job is already in the list, yet a row for the idle map must not pick it
        // up.
        MapRow* row = shown_row(idle);
        QCOMPARE(row->download_button()->text(), MapRow::DOWNLOAD_TEXT);
        row->setup(_services, busy);
        // No signal has been sent, so the row has to look up the job during setup(): 30 of 100
        // bytes are shown at once.
        QCOMPARE(row->download_button()->text(), MapRow::downloading_text(30, 100));
        QVERIFY(!row->download_button()->isEnabled());
        QSignalSpy asked(row, &MapRow::download_requested);
        row->download_button()->click();
        QCOMPARE(asked.count(), 0);

        row->setup(_services, idle);
        QCOMPARE(row->download_button()->text(), MapRow::DOWNLOAD_TEXT);
        QVERIFY(row->download_button()->isEnabled());
        // Changes the shared job and announces it while the row shows the idle map, so the row
        // must compare the job's map with its present one. The new status shows up later, when
        // setup() returns to the busy map and reads it from the job.
        job->status = JobStatus::Installing;
        Q_EMIT downloads.job_updated(job);
        QCOMPARE(row->download_button()->text(), MapRow::DOWNLOAD_TEXT);
        row->download_button()->click();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).value<MapPtr>(), idle);

        row->setup(_services, busy);
        QCOMPARE(row->download_button()->text(), MapRow::INSTALLING_TEXT);
        _services->downloads = nullptr;
        delete _window;
        _window = nullptr;
    }

    void rebinding_follows_the_new_maps_bookmark()
    {
        BookmarksStore store(nullptr, _dir.filePath(QStringLiteral("rebind-bookmarks.json")));
        _services->bookmarks = &store;
        const MapPtr held = map_of(MapDoc("k1").json());
        const MapPtr free = map_of(MapDoc("k2").json());
        store.add(held);
        MapRow* row = shown_row(held);
        QVERIFY(row->bookmark_box()->isChecked());
        row->setup(_services, free);
        QVERIFY(!row->bookmark_box()->isChecked());
        QCOMPARE(row->bookmark_box()->toolTip(), QStringLiteral("Добавить в закладки"));
        QSignalSpy asked(row, &MapRow::bookmark_requested);
        // The request must name the map now shown, though the row was created for the other one.
        // The store is not changed by it, so the next setup() still finds just the first map held.
        row->bookmark_box()->click();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).value<MapPtr>(), free);
        row->setup(_services, held);
        QVERIFY(row->bookmark_box()->isChecked());
        _services->bookmarks = nullptr;
        delete _window;
        _window = nullptr;
    }

    void vivify_asks_on_the_headset_data()
    {
        QTest::addColumn<bool>("android");
        QTest::addColumn<bool>("vivify");
        QTest::addColumn<bool>("asks");
        QTest::newRow("headset, Vivify") << true << true << true;
        QTest::newRow("headset, no Vivify") << true << false << false;
        QTest::newRow("desktop, Vivify") << false << true << false;
    }

    void vivify_asks_on_the_headset()
    {
        QFETCH(bool, android);
        QFETCH(bool, vivify);
        QFETCH(bool, asks);
        auto device = std::make_shared<FakeDeviceInfo>();
        device->android = android;
        // Replaces the device for the whole process. It has to happen before the row is set up,
        // because the warning chip is among the chips built for the map.
        DeviceInfo::set_current(device);
        const MapPtr map = map_of(MapDoc("v1").diffs({DiffDoc(QStringLiteral("Expert")).set(QStringLiteral("vivify"), vivify)}).json());
        MapRow* row = shown_row(map);
        QCOMPARE(row->shown_chips().contains(MapRow::QUEST_WARNING), asks);
        QSignalSpy asked(row, &MapRow::download_requested);
        row->download_button()->click();
        // Where the row asks first, the press only opens the question and no request goes out yet.
        // In the other cases the request is immediate.
        QCOMPARE(asked.count(), asks ? 0 : 1);
        QWidget* layer = nullptr;
        // The question is a layer placed directly on the window, not inside the row, so the
        // window's direct children are searched and the layer is recognised by its confirming
        // button.
        for (QWidget* child : _window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            for (QPushButton* button : child->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Всё равно скачать"))
                    layer = child;
            }
        }
        QCOMPARE(layer != nullptr, asks);
        if (asks) {
            // A second press while the question stands asks nothing more.
            row->download_button()->click();
            QPushButton* cancel = nullptr;
            QPushButton* yes = nullptr;
            for (QPushButton* button : layer->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Отмена"))
                    cancel = button;
                if (button->text() == QStringLiteral("Всё равно скачать"))
                    yes = button;
            }
            QVERIFY(cancel && yes);
            // Exactly one request follows, although the download button was pressed twice before
            // the answer.
            yes->click();
            QCOMPARE(asked.count(), 1);
        }
        // Goes back to the default device, so later tests do not run as if on the headset.
        DeviceInfo::set_current(nullptr);
        delete _window;
        _window = nullptr;
    }

    void covers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("shown");
        QTest::newRow("picture") << 200 << true;
        QTest::newRow("not found") << 404 << false;
    }

    void covers()
    {
        QFETCH(int, status);
        QFETCH(bool, shown);
        FakeHttpServer server;
        QVERIFY(server.listening());
        // Both answers are delayed by 600 ms, so the spinner has time to appear before the
        // outcome. The failing case sends a web page with status 404, which must leave the cover
        // empty and still end the spinner.
        server.on("GET", QStringLiteral("/cover.png"),
                  status == 200 ? FakeHttpServer::Answer::text(200, png(300, 200), "image/png").delay(600)
                                : FakeHttpServer::Answer::text(404, "<html>nope</html>", "text/html").delay(600));
        QTemporaryDir covers;
        ImageCache cache(covers.path());
        _services->images = &cache;
        const MapPtr map = map_of(MapDoc("f1").set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/cover.png"))).json());

        MapRow* row = shown_row(map);
        // A cover that keeps the frame waiting shows the spinner.
        QTRY_VERIFY(row->cover_spinner()->isVisible());
        QVERIFY(row->cover_spinner()->running);
        QTRY_VERIFY(!row->cover_spinner()->isVisible());
        QCOMPARE(!row->cover_image().isNull(), shown);

        // A second row of the same cover takes it from the cache at once.
        MapRow* again = shown_row(map);
        QVERIFY(!again->cover_spinner()->isVisible());
        QCOMPARE(!again->cover_image().isNull(), shown);
        QCOMPARE(server.hits(QStringLiteral("/cover.png")), 1);
        delete _window;
        _window = nullptr;
    }

    // A row keeps its cover at the frame's own size only; far from view it
    // lets go of it and takes it back from the cache, without a download;
    // a new cover side brings a picture made for that side.
    void cover_follows_frame_and_residence()
    {
        FakeHttpServer server;
        QVERIFY(server.listening());
        server.on("GET", QStringLiteral("/big.png"), FakeHttpServer::Answer::text(200, png(1024, 1024), "image/png"));
        QTemporaryDir covers;
        ImageCache cache(covers.path());
        _services->images = &cache;
        _services->set_portrait(false);
        MapRow* row = shown_row(map_of(MapDoc("h1").set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/big.png"))).json()));
        QTRY_VERIFY(!row->cover_image().isNull());
        // The frame is measured in logical pixels and the picture in device pixels, so the size is
        // multiplied by the screen's ratio. The served picture is 1024 wide, so a match proves
        // that it was scaled down.
        const QSize frame = row->cover_frame()->size() * row->devicePixelRatioF();
        QCOMPARE(row->cover_image().size(), frame);

        // Letting go of the cover must not look like loading, so the spinner stays hidden. On
        // return the picture has to be there at once, without waiting.
        row->set_resident(false);
        QVERIFY(row->cover_image().isNull());
        QVERIFY(!row->cover_spinner()->isVisible());
        row->set_resident(true);
        QCOMPARE(row->cover_image().size(), frame);
        QCOMPARE(server.hits(QStringLiteral("/big.png")), 1);

        _services->set_portrait(true);
        // Portrait shrinks the frame from 88 to 72. The picture for the new side may come a little
        // later, so the test waits until the size differs and then checks the exact value, still
        // with a single download.
        QTRY_VERIFY(row->cover_image().size() != frame);
        QCOMPARE(row->cover_image().size(), row->cover_frame()->size() * row->devicePixelRatioF());
        QCOMPARE(server.hits(QStringLiteral("/big.png")), 1);
        _services->set_portrait(false);
        delete _window;
        _window = nullptr;
    }

    void no_cover_source_hides_the_spinner()
    {
        MapRow* row = shown_row(map_of(MapDoc("g1").json()));  // no image cache
        QVERIFY(!row->cover_spinner()->isVisible());
        QTemporaryDir covers;
        ImageCache cache(covers.path());
        _services->images = &cache;
        MapRow* bare = shown_row(map_of(MapDoc("g2").no_versions().json()));
        QVERIFY(!bare->cover_spinner()->isVisible());
        // A map without a version has no cover address, so nothing may be requested even though a
        // cache is there.
        QCOMPARE(cache.active(), 0);
        delete _window;
        _window = nullptr;
    }

    void hostile_record_fits_a_narrow_window()
    {
        // Extreme values in one record: names of ten thousand letters, mixed writing directions
        // with symbols outside the basic plane, a tempo of 1e300 and the largest 64-bit duration.
        // The row keeps the full title, but its least width stays below 700, so long text cannot
        // force the window wider. grab() makes the row paint itself at the smaller size.
        const QString huge = QString(10000, QChar(u'Ж'));
        const QString rtl = QStringLiteral("מפה ערבית عربى 🎵🔥") + huge;
        MapRow* row = shown_row(map_of(MapDoc("h1").song(rtl, rtl).name(huge).level_author(rtl)
                                           .bpm(1e300).duration(std::numeric_limits<qint64>::max())
                                           .json()));
        QCOMPARE(row->shown_title(), huge);
        QVERIFY(row->minimumSizeHint().width() < 700);
        _window->resize(640, 700);
        QCoreApplication::processEvents();
        QVERIFY(!row->grab().isNull());
    }

    void preview_button_follows_the_player()
    {
        auto output = std::make_unique<FakeAudioOutput>();
        // The pointer is taken before the output is moved into the player. The player owns the
        // object from then on, so the pointer is valid only as long as the player lives.
        FakeAudioOutput* fake = output.get();
        PreviewPlayer player(_dir.filePath(QStringLiteral("preview")), std::move(output));
        _services->preview = &player;
        player.set_volume_db(3.0);
        const QString url = QStringLiteral("http://127.0.0.1:9/row.mp3");
        const QString other_url = QStringLiteral("http://127.0.0.1:9/other.mp3");
        // Puts a ten-second silent file where the player looks for this address, so playback
        // starts from the cache without a network request.
        QFile cached(player.cache_path(url));
        QVERIFY(cached.open(QIODevice::WriteOnly));
        cached.write(silent_mp3(10.0));
        cached.close();
        MapRow* row = shown_row(map_of(MapDoc("p1").set_version(QStringLiteral("previewURL"), url).json()));
        MapRow* other = shown_row(map_of(MapDoc("p2").set_version(QStringLiteral("previewURL"), other_url).json()));
        MapRow* silent = shown_row(map_of(MapDoc("p3").set_version(QStringLiteral("previewURL"), QString()).json()));
        // The button's text is painted in the accent (its box never is).
        const auto accented = [](MapRow* shown) {
            const QImage image = shown->preview_button()->grab().toImage();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // Looks for an exact match, which the full-coloured core of the glyph
                    // provides. One such pixel is enough, and smoothed edges are ignored.
                    if (QColor(image.pixel(x, y)) == AppTheme::ACCENT)
                        return true;
                }
            }
            return false;
        };
        QCOMPARE(row->preview_button()->text(), QStringLiteral("▶"));
        QVERIFY(!accented(row));

        row->preview_button()->click();
        QTRY_VERIFY(player.is_playing());
        QCOMPARE(player.current_url(), url);
        QCOMPARE(player.volume_db(), 3.0);
        QCOMPARE(row->preview_button()->text(), QStringLiteral("❚❚"));
        QVERIFY(accented(row));
        QCOMPARE(other->preview_button()->text(), QStringLiteral("▶"));
        QVERIFY(!accented(other));

        // Moves away from the start, so the position of 4.0 after the pause shows that playback
        // goes on and does not begin again.
        fake->seek(4.0);
        row->preview_button()->click();  // pauses
        QVERIFY(!player.is_playing());
        QCOMPARE(row->preview_button()->text(), QStringLiteral("▶"));
        QVERIFY(accented(row));
        row->preview_button()->click();  // resumes where it was
        QVERIFY(player.is_playing());
        QCOMPARE(player.position(), 4.0);

        // A row without a preview does nothing at all.
        QSignalSpy changes(&player, &PreviewPlayer::state_changed);
        // The empty address must not reach the player: no state change is seen, and the other
        // row's preview plays on.
        silent->preview_button()->click();
        QCOMPARE(changes.count(), 0);
        QVERIFY(player.is_playing());

        // A press that ends a drag of the list is not a press.
        DragState::begin();
        row->preview_button()->click();
        QVERIFY(player.is_playing());
        DragState::clear();

        // Another row's preview takes the player; this row goes back to rest.
        other->preview_button()->click();
        // The other address has no cached file, so only the switch is checked, not that it plays.
        // The first row returns to rest as soon as the player's current address is no longer its
        // own.
        QCOMPARE(player.current_url(), other_url);
        QCOMPARE(row->preview_button()->text(), QStringLiteral("▶"));
        QVERIFY(!accented(row));
        QVERIFY(accented(other));
        // The player ends with this function while the services live on until cleanup(), so the
        // pointer to it is taken out first.
        _services->preview = nullptr;
    }

    void preview_button_shows_loading()
    {
        FakeHttpServer server;
        // The 300 ms delay leaves the button in its loading state long enough to be read and
        // pressed again.
        server.on("GET", QStringLiteral("/slow.mp3"),
                  FakeHttpServer::Answer::text(200, silent_mp3(5.0), "audio/mpeg").delay(300));
        // Uses a cache folder of its own, so no stored file can skip the loading state.
        PreviewPlayer player(_dir.filePath(QStringLiteral("preview-loading")), std::make_unique<FakeAudioOutput>());
        _services->preview = &player;
        MapRow* row = shown_row(
            map_of(MapDoc("q1").set_version(QStringLiteral("previewURL"), server.base_url() + "/slow.mp3").json()));
        row->preview_button()->click();
        QCOMPARE(row->preview_button()->text(), QStringLiteral("…"));
        // A second press while it loads starts nothing new.
        row->preview_button()->click();
        QTRY_COMPARE(row->preview_button()->text(), QStringLiteral("❚❚"));
        // Counts requests to any path, so a repeated download would be noticed whatever address it
        // used.
        QCOMPARE(server.hits(), 1);
        _services->preview = nullptr;
    }
};

// The class is declared in this source file, not in a header, so its meta-object code has to be
// included after it; without that the signals and slots machinery does not link.
QTEST_MAIN(MapRowTest)
#include "map_row_test.moc"
