/*
 * Drives the settings screen through its widgets against fakes of the platform: an HTTP server,
 * device facts, plugins and a credential store kept in memory. Before each test a new server and a
 * new set of services are built; the test then makes a screen over them, clicks or types, and
 * compares toasts, labels, the live settings and a second settings object read back from disk.
 * Toasts are recorded only from the moment a Said is attached, so it has to exist before the
 * action it should hear. The current device, the plugins and the settings file reach beyond one
 * screen, so a test arranges what it needs of them before the screen that should start with it.
 */
#include "support/test_main.h"
#include "support/test_services.h"
#include "support/wait_for.h"

#include "catalogue/beatsaver_api.h"
#include "app/game_playlists.h"
#include "net/http.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "platform/saf_folder.h"
#include "account/web_login.h"
#include "platform/credential_store.h"
#include "platform/fake_device_info.h"
#include "platform/fake_plugin.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "support/fake_http_server.h"
#include "support/map_builder.h"
#include "ui/shell/app_theme.h"
#include "ui/screens/settings_account_section.h"
#include "ui/screens/settings_folders_section.h"
#include "ui/screens/settings_screen.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/loading_row.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <chrono>

#include <qcoro/qcorotask.h>

using Answer = FakeHttpServer::Answer;

namespace {

// The session check is a GET on this path. Tests script its answer (200 with a search page is
// accepted, 401 is refused) and read the requests back to see which cookie was sent.
const QString BOOKMARKS_PATH = QStringLiteral("/bookmarks/0");

// Everything a screen said, in order, and which of it as a failure.
struct Said : QObject {
    // Grows in step with failures: entry i of one list belongs to entry i of the other, which
    // holds as long as both are filled through add().
    QStringList texts;
    QList<bool> failures;

    // Connects with itself as the receiver, so the connections end with the recorder. Toasts sent
    // while the screen was being set up came before it and are not in the lists.
    explicit Said(Screen* screen)
    {
        connect(screen, &Screen::toast, this, [this](const QString& text) { add(text, false); });
        connect(screen, &Screen::toast_failure, this, [this](const QString& text) { add(text, true); });
    }
    void add(const QString& text, bool failure)
    {
        texts.append(text);
        failures.append(failure);
    }
    // False for an empty record as well, so a check that nothing failed also passes when nothing
    // was said. The tests compare the last text first, which rules that case out.
    bool last_failed() const { return !failures.isEmpty() && failures.last(); }
};

QStringList toasts_of(const Said& said)
{
    return said.texts;
}

// Gives an empty string when nothing was said, so a comparison fails with a readable message
// instead of running into last() on an empty list.
QString last_toast(const Said& said)
{
    return said.texts.isEmpty() ? QString() : said.texts.last();
}

// Reads the property the theme styles by, not a painted colour. A button that never had the
// property gives an empty string and counts as not primary.
bool is_primary(const QPushButton* button)
{
    return button->property(AppTheme::BUTTON_PROPERTY).toString() == u"primary";
}

// A fake headset: Android facts, all-files access granted or not.
std::shared_ptr<FakeDeviceInfo> headset(bool all_files)
{
    // The caller keeps this shared object after making it current, so a test can append a
    // permission later and play a user who grants it while the screen is open.
    auto device = std::make_shared<FakeDeviceInfo>();
    device->android = true;
    device->mobile = true;
    device->system_name = QStringLiteral("Android");
    device->system_version = QStringLiteral("12");
    if (all_files)
        device->permissions.append(QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION));
    return device;
}


// Where every visible button of the screen sits: inside the scrolled list in
// the list's coordinates (scrolling is not moving), elsewhere in the screen's.
struct Place {
    QString caption;
    QPoint at;
};

// Buttons are known by their object name, else by caption and how many of
// that caption came before (a rebuilt card's buttons are new objects).
QHash<QString, Place> button_places(QWidget* screen, QWidget* list)
{
    // Built anew for each record and keyed by strings rather than pointers, because a card that is
    // redrawn leaves its old button objects behind.
    QHash<QString, Place> places;
    QHash<QString, int> seen;
    for (QPushButton* button : screen->findChildren<QPushButton*>()) {
        // Asks whether the button would show if the screen did, so one that is merely scrolled out
        // of view is still recorded.
        if (!button->isVisibleTo(screen))
            continue;
        // A list button at y 900 shows at y 600 of the screen once the list has scrolled by 300,
        // yet keeps y 900 in the list. Without a list, every button is measured against the
        // screen.
        QWidget* frame = list && list->isAncestorOf(button) ? list : screen;
        // Two visible buttons captioned "Сбросить" become "Сбросить#0" and "Сбросить#1", in the
        // order findChildren returns them. Hidden buttons are skipped before the count, so one
        // that appears shifts the numbers of its later namesakes. Object names must be unique,
        // since a second insert under the same key replaces the first.
        const QString key = !button->objectName().isEmpty()
                                ? button->objectName()
                                : button->text() + QLatin1Char('#') + QString::number(seen[button->text()]++);
        places.insert(key, {button->text(), button->mapTo(frame, QPoint(0, 0))});
    }
    return places;
}

// The buttons that moved (or went) between two records.
QStringList moved(const QHash<QString, Place>& before, const QHash<QString, Place>& after)
{
    // Walks the earlier record only: a button that is new in the later one is not reported, while
    // one that vanished or was hidden is listed as gone. A shift from (10, 20) to (10, 44) reads
    // "key: 10,20 -> 10,44".
    QStringList out;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.constEnd())
            out.append(it.key() + QStringLiteral(": gone"));
        else if (now->at != it.value().at)
            out.append(QStringLiteral("%1: %2,%3 -> %4,%5")
                           .arg(it.key(), QString::number(it.value().at.x()), QString::number(it.value().at.y()),
                                QString::number(now->at.x()), QString::number(now->at.y())));
    }
    return out;
}

// A credential store that says its value lives in a file.
class FileLikeStore : public MemoryCredentialStore {
public:
    // Only the description of the store changes; values are still held by the memory store it
    // derives from. The path is there to be found in the screen's text, and nothing here opens it.
    QString plain_file() const override { return QStringLiteral("/home/user/.local/share/tundrel/session_cookie"); }
    bool is_persistent() const override { return true; }
};
}  // namespace

class SettingsScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Has to be listening before the services are built, since they are given its URL, and is torn
    // down after them.
    std::unique_ptr<FakeHttpServer> m_server;
    // Kept beside the services so that a test can read what the settings wrote into the store.
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    // The same object as the one in the services, so a test can change a value before making a
    // screen and see what the screen writes. Putting other settings into the services leaves this
    // pointer on the earlier object.
    AppSettingsPtr m_settings;
    // Belongs to the services and is valid only as long as they are, so cleanup clears it together
    // with them.
    DownloadManager* m_manager = nullptr;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<QWidget> m_window;

    // The screen gets a raw pointer to the services, so it must be gone before cleanup frees them;
    // the tests hold it in a local for that reason. Size and navigation parameters may differ per
    // test, and two screens may exist over the same services.
    std::unique_ptr<SettingsScreen> make_screen(const NavParams& params = {})
    {
        auto screen = std::make_unique<SettingsScreen>();
        screen->setup(m_services.get(), params, Screen::TARGET_SETTINGS);
        screen->resize(1280, 720);
        return screen;
    }

    QString settings_path() const { return m_home.filePath(QStringLiteral("settings.cfg")); }

    // Shows what has reached the disk, not what m_settings holds in memory. It is built without a
    // credential store, so it serves for the plain settings and not for the cookie.
    AppSettings reloaded() const
    {
        AppSettings copy(nullptr, settings_path());
        copy.load_from_disk();
        return copy;
    }

    // A failed QVERIFY in a helper returns from the helper only: the test is marked as failed, but
    // its remaining lines still run.
    static void make_dir(const QString& headset_path)
    {
        QVERIFY(QDir().mkpath(QuestPaths::resolve(headset_path)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Moves the data directory into the temporary home for the whole process. It has to happen
        // before any test resolves a path, or folders would be made and removed in the user's real
        // data directory.
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        AppTheme::install();
        // The delay is process-wide and shortened once here, so a request that is tried again
        // costs a test milliseconds.
        Http::timing().retry_base_delay = std::chrono::milliseconds(10);
    }

    // Runs before each test and each data row. What an earlier one left in the headset folders or
    // in the settings file would otherwise be found by the next screen.
    void init()
    {
        // Clears the device before the next line resolves "/sdcard", so the tree that gets removed
        // is this machine's substitute and not one chosen under an earlier test's fake headset.
        DeviceInfo::set_current({});
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        QFile::remove(settings_path());
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listening());
        m_credentials = std::make_shared<MemoryCredentialStore>();
        m_services.reset(TestServices(m_home.path())
                             .settings(m_credentials)
                             .downloads()
                             .api(m_server->url(QString()))
                             .web_login()
                             .take());
        m_settings = m_services->settings;
        m_manager = m_services->downloads;
    }

    // Also runs after a failed test, so a fake headset does not leak into the next one. The
    // services go before the server, which keeps the address they talk to alive for as long as
    // they are.
    void cleanup()
    {
        DeviceInfo::set_current({});
        m_services.reset();
        m_manager = nullptr;
        m_server.reset();
    }

    // Headings are recognised by their font size and then filtered to the expected names. A
    // missing, repeated or misplaced heading fails the comparison, while another label of the same
    // size is ignored.
    void sections_in_order()
    {
        auto screen = make_screen();
        QCOMPARE(screen->screen_title(), QStringLiteral("Настройки"));
        QCOMPARE(screen->screen_subtitle(), QStringLiteral("папки, права, загрузки"));
        QStringList headings;
        for (QLabel* label : screen->findChildren<QLabel*>())
            if (label->font().pixelSize() == AppTheme::FONT_SUBHEADING)
                headings.append(label->text());
        const QStringList expected{"Папки для карт",   "Доступ к файлам",   "Интерфейс",
                                   "Загрузки и звук",  "Аккаунт BeatSaver", "Диагностика",
                                   "О приложении"};
        QStringList order;
        for (const QString& heading : headings)
            if (expected.contains(heading))
                order.append(heading);
        QCOMPARE(order, expected);
    }

    void desktop_shows_its_texts_and_harms_nothing()
    {
        auto screen = make_screen();
        // A widget that was never shown reports isVisible() as false, so without this the checks
        // for visible parts would fail and those for hidden parts would prove nothing.
        screen->show();
        QCOMPARE(screen->permission_label()->text(), QStringLiteral("Не Android: проверка прав не требуется"));
        QCOMPARE(screen->permission_button()->text(), QStringLiteral("Доступ уже выдан"));
        QVERIFY(!screen->permission_button()->isEnabled());
        QCOMPARE(screen->shared_state_label()->text(),
                 QStringLiteral("Доступ к папке Song Beater: только в Android-сборке"));
        QVERIFY(!screen->open_inbox_button()->isEnabled());
        QVERIFY(!screen->open_song_beater_button()->isEnabled());
        QCOMPARE(screen->file_manager_label()->text(),
                 QStringLiteral("Системный файловый менеджер есть только в сборке для шлема."));
        QVERIFY(screen->access_label()->text().startsWith(QStringLiteral("Перенос карт делается на шлеме")));
        QVERIFY(!screen->access_button()->isVisible());
        QVERIFY(!screen->copy_button()->isVisible());

        QCOMPARE(screen->login_button()->text(), QStringLiteral("Войти через браузер"));
        // No login plugin is registered in this test, so the browser login is disabled and a note
        // stands beside it. Compare the signed-out state at the end of
        // sign_out_works_on_a_desktop.
        QVERIFY(!screen->login_button()->isEnabled());
        QVERIFY(screen->login_note()->isVisible());

        const QString report = screen->report_label()->text();
        QVERIFY(report.contains(QStringLiteral("Android: false")));
        QVERIFY(!report.contains(QStringLiteral("Системный файловый менеджер")));
        QVERIFY(!report.contains(QStringLiteral("SAF")));
    }

    void manual_folder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("failure");
        // The stored column is what the setting holds afterwards. It starts empty in each row, so
        // an empty value means that the refused input was not written.
        QTest::newRow("blank") << "   " << "Пустой путь" << "" << true;
        QTest::newRow("relative is refused") << "maps/here"
                                             << "Нужен полный путь от корня, например /sdcard/…: maps/here" << ""
                                             << true;
        QTest::newRow("absolute, trimmed") << "  /sdcard/MyMaps " << "Папка сохранена: /sdcard/MyMaps"
                                           << "/sdcard/MyMaps" << false;
    }

    // One path for good and bad input: type into the card's field, press its button, then expect
    // the same sentence as toast and status line. With "  /sdcard/MyMaps " the spaces are dropped
    // and "/sdcard/MyMaps" ends up both in memory and on disk; "maps/here" changes neither.
    void manual_folder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, toast);
        QFETCH(QString, stored);
        QFETCH(bool, failure);
        auto screen = make_screen();
        Said toasts(screen.get());
        screen->folders()->card_field(QStringLiteral("beat_saber"))->setText(typed);
        screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Указать вручную"))->click();
        QCOMPARE(last_toast(toasts), toast);
        QCOMPARE(toasts.last_failed(), failure);
        QCOMPARE(screen->status_label()->text(), toast);
        // A failure reads in the danger colour, anything else in the accent.
        QCOMPARE(screen->status_label()->palette().color(QPalette::WindowText),
                 failure ? AppTheme::DANGER : AppTheme::ACCENT);
        QCOMPARE(m_settings->beat_saber_dir, stored);
        QCOMPARE(reloaded().beat_saber_dir, stored);
        if (!stored.isEmpty()) {
            // The cards are drawn anew and show the folder.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The redrawn cards replace the old ones, which are removed by deferred deletion.
            // Flushing those events first makes sure that the lookup finds the new field and not
            // the one typed into above.
            QCOMPARE(screen->folders()->card_field(QStringLiteral("beat_saber"))->text(), stored);
            auto* into = screen->cards()->findChild<ElideLabel*>(QStringLiteral("Into"));
            QVERIFY(into);
            // Off the headset: the real folder on this machine.
            QCOMPARE(into->text(), QStringLiteral("Скачиваю в: ") + QuestPaths::resolve(stored));
            QVERIFY(!into->text().contains(QStringLiteral("/sdcard")));
        }
    }

    // Follows one folder through its life: absent, created, writable, opened, reset. The order
    // matters, because the first write check must report failure while the folder is still
    // missing, and the later steps need the one made in between.
    void reset_and_folder_checks()
    {
        const QString missing = QStringLiteral("/sdcard/NotYet");
        m_settings->beat_saber_dir = missing;
        auto screen = make_screen();
        Said toasts(screen.get());

        // Messages name the resolved folder of this machine, while the setting keeps the
        // "/sdcard/…" form.
        const QString real = QuestPaths::resolve(missing);
        QVERIFY(!screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Открыть папку"))->isEnabled());
        screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Проверить запись"))->click();
        QCOMPARE(last_toast(toasts), QStringLiteral("Запись в %1 недоступна").arg(real));
        QVERIFY(toasts.last_failed());
        screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Создать папку"))->click();
        QCOMPARE(last_toast(toasts), QStringLiteral("Папка готова: %1").arg(real));
        QVERIFY(!toasts.last_failed());
        QVERIFY(QuestPaths::dir_exists(missing));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Each button is looked up again after the flush, since creating the folder may have
        // redrawn the card and a pointer from before would then dangle.
        screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Проверить запись"))->click();
        QCOMPARE(last_toast(toasts), QStringLiteral("Запись в %1 работает").arg(real));

        // Now there is a folder to show, in the file manager of this machine.
        auto device = std::make_shared<FakeDeviceInfo>();
        DeviceInfo::set_current(device);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QPushButton* open = screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Открыть папку"));
        // The lookup may come back null, so the pointer is tested before it is used.
        QVERIFY(open && open->isEnabled());
        open->click();
        // The fake device only records the request, so no real file manager opens during the run.
        QCOMPARE(device->opened_folders, QStringList{real});
        QCOMPARE(last_toast(toasts), QStringLiteral("Открываю папку ") + real);

        screen->folders()->card_button(QStringLiteral("beat_saber"), QStringLiteral("Сбросить"))->click();
        QCOMPARE(last_toast(toasts), QStringLiteral("Папка сброшена на автоопределение"));
        QVERIFY(m_settings->beat_saber_dir.isEmpty());
        QVERIFY(reloaded().beat_saber_dir.isEmpty());
    }

    // Only the Beat Saber folder exists on disk, so detection has one usable target. "/sdcard/Old"
    // is replaced by it, while "/sdcard/Kept" survives because nothing better was found for the
    // other game.
    void autodetect_overwrites_only_usable_targets()
    {
        make_dir(QuestPaths::BEAT_SABER_LEVELS);
        m_settings->beat_saber_dir = QStringLiteral("/sdcard/Old");
        m_settings->song_beater_dir = QStringLiteral("/sdcard/Kept");
        auto screen = make_screen();
        Said toasts(screen.get());
        screen->folders()->autodetect();
        QCOMPARE(m_settings->beat_saber_dir, QuestPaths::BEAT_SABER_LEVELS);
        QCOMPARE(m_settings->song_beater_dir, QStringLiteral("/sdcard/Kept"));
        QVERIFY(m_settings->dirs_autodetected);
        // The toast carries one part per game, joined with a middle dot. The first part is
        // compared with a fresh detection result, so the wording of the status is not fixed by
        // this test.
        const QStringList lines = last_toast(toasts).split(QStringLiteral(" · "));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("Beat Saber: ") + QuestPaths::detect_beat_saber()->status_text());
        QVERIFY(lines.at(1).startsWith(QStringLiteral("Song Beater: ")));
        QCOMPARE(reloaded().beat_saber_dir, QuestPaths::BEAT_SABER_LEVELS);
    }

    void auto_detect_toggle_saves()
    {
        auto screen = make_screen();
        QVERIFY(screen->folders()->auto_detect_box()->isChecked());
        screen->folders()->auto_detect_box()->click();
        // The box starts checked, so a single click must turn the setting off, in memory and in
        // the file, without a separate save step.
        QVERIFY(!m_settings->auto_detect_dirs);
        QVERIFY(!reloaded().auto_detect_dirs);
    }

    // Walks through the headset flow in the order a user meets it: ask for the permission, come
    // back with it granted, copy the maps, then receive a refused folder access. Each stage relies
    // on the state the previous one left.
    void headset_permission_and_shared_folder()
    {
        auto device = headset(false);
        DeviceInfo::set_current(device);
        FakePlugin quorvel(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        // The fake answers calls by method name, so the results are set before the screen is made
        // and asks for them. With access already granted, the screen offers the copy button in
        // place of the access button.
        quorvel.results.insert(QStringLiteral("hasAccess"), true);
        quorvel.results.insert(QStringLiteral("hasFileManager"), true);
        quorvel.results.insert(QStringLiteral("accessRoot"), QStringLiteral("Android"));
        quorvel.results.insert(QStringLiteral("folderSummary"), QStringLiteral("3 папки, 12 МБ"));
        for (const char* name : {"A", "B", "C"})
            make_dir(QuestPaths::inbox_dir() + QLatin1Char('/') + QLatin1String(name));

        auto screen = make_screen();
        Said toasts(screen.get());
        screen->show();
        QVERIFY(screen->permission_button()->isEnabled());
        QCOMPARE(screen->permission_button()->text(), QStringLiteral("Разрешить доступ ко всем файлам"));
        screen->permission_button()->click();
        // The click only asks. The permission is still missing at this point, and the button
        // changes after on_resume() has looked at the device again.
        QCOMPARE(device->requested_permissions, QStringList{QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION)});
        QCOMPARE(last_toast(toasts), QStringLiteral("Открываю системный экран разрешений"));

        // The user granted it in the system screen and came back.
        device->permissions.append(QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION));
        screen->on_resume();
        QCOMPARE(screen->permission_button()->text(), QStringLiteral("Доступ уже выдан"));
        QVERIFY(!screen->permission_button()->isEnabled());

        // The 3 comes from the folders A, B and C made above, and the copy button below shows the
        // same number.
        QCOMPARE(screen->open_inbox_button()->text(), QStringLiteral("Открыть папку с картами (3)"));
        QVERIFY(screen->copy_button()->isVisible());
        QVERIFY(!screen->access_button()->isVisible());
        QCOMPARE(screen->copy_button()->text(), QStringLiteral("Перенести карты в Song Beater (3)"));
        QVERIFY(screen->access_label()->text().startsWith(QStringLiteral("К переносу готово: 3 папки, 12 МБ.")));

        // From the click until the plugin reports back, the button stays disabled, so a second
        // copy cannot be started by pressing it again.
        screen->copy_button()->click();
        QVERIFY(!screen->copy_button()->isEnabled());
        QCOMPARE(screen->access_label()->text(), QStringLiteral("Переношу карты в Song Beater…"));
        // The arguments are the maps done, the total and the current name, which gives "2 из 3:
        // B".
        quorvel.send(QStringLiteral("copy_progress"), {2, 3, QStringLiteral("B")});
        QCOMPARE(screen->access_label()->text(), QStringLiteral("Переношу 2 из 3: B"));
        // Has to stand before the result is sent. It also works as a check, because QtTest fails
        // the test if the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "перенос в Song Beater: Перенесено 2, с ошибкой 1");
        quorvel.send(QStringLiteral("copy_result"), {false, 2, 1, QStringLiteral("Перенесено 2, с ошибкой 1")});
        QCOMPARE(last_toast(toasts), QStringLiteral("Перенесено 2, с ошибкой 1"));

        quorvel.send(QStringLiteral("access_result"), {false, QStringLiteral("отменено")});
        QCOMPARE(last_toast(toasts), QStringLiteral("Доступ не выдан · отменено"));

        // The bridge report lines appear only with the bridge.
        const QString report = screen->build_report();
        QVERIFY(report.contains(QStringLiteral("Системный файловый менеджер: true")));
        QVERIFY(report.contains(QStringLiteral("Разрешение на папку Android (SAF): Доступ к папке Song Beater: выдан")));
    }

    // Pressing a mode button has to change four things together: the services' portrait flag, the
    // setting, its saved copy and the highlight. The list of buttons is fetched once and used
    // after the click, so the buttons must be restyled in place and not rebuilt.
    void layout_mode_and_rotation()
    {
        auto screen = make_screen();
        Said toasts(screen.get());
        QVERIFY(!m_services->portrait);
        const QList<QPushButton*> modes = screen->layout_buttons();
        QCOMPARE(modes.size(), 3);
        QVERIFY(is_primary(modes.at(0)));
        modes.at(1)->click();
        QVERIFY(m_services->portrait);
        QCOMPARE(m_settings->layout_mode, QStringLiteral("portrait"));
        QCOMPARE(last_toast(toasts), QStringLiteral("Режим интерфейса: Портретный"));
        QVERIFY(is_primary(modes.at(1)));
        QVERIFY(!is_primary(modes.at(0)));
        QCOMPARE(reloaded().layout_mode, QStringLiteral("portrait"));

        // A spy hears only what is emitted after it is made, so it precedes the click. Choosing
        // horizontal only sends false: the screen no longer follows the device.
        QSignalSpy follow(m_services.get(), &AppServices::follow_device_changed);
        screen->rotation_buttons().at(1)->click();
        QCOMPARE(follow.size(), 1);
        QCOMPARE(follow.at(0).at(0).toBool(), false);
        QCOMPARE(last_toast(toasts), QStringLiteral("Поворот экрана: Только горизонтально"));
        QVERIFY(is_primary(screen->rotation_buttons().at(1)));
    }

    // The interface size: one button per step, the chosen one highlighted,
    // saved at once and announced to the shell.
    void interface_size_buttons()
    {
        // The buttons are addressed by position: 0 is 80 %, 2 is 100 %, 4 is 125 % and 5 is 150 %.
        // Inserting a step moves these indexes, so they must change along with the list.
        auto screen = make_screen();
        Said toasts(screen.get());
        QSignalSpy scaled(m_services.get(), &AppServices::ui_scale_changed);
        const QList<QPushButton*> buttons = screen->scale_buttons();
        QCOMPARE(buttons.size(), 6);
        QCOMPARE(buttons.first()->text(), QStringLiteral("80 %"));
        QCOMPARE(buttons.last()->text(), QStringLiteral("150 %"));
        QVERIFY(is_primary(buttons.at(2)));  // 100 %
        buttons.at(4)->click();
        QCOMPARE(m_settings->ui_scale_percent, 125);
        QCOMPARE(reloaded().ui_scale_percent, 125);
        QCOMPARE(scaled.size(), 1);
        QCOMPARE(last_toast(toasts), QStringLiteral("Размер интерфейса: 125 %"));
        QVERIFY(is_primary(buttons.at(4)));
        QVERIFY(!is_primary(buttons.at(2)));
    }

    void concurrency_and_volume()
    {
        // Set before the screen is made, since the slider takes its starting value from the
        // settings.
        m_settings->preview_volume_db = -4.0;
        auto screen = make_screen();
        Said toasts(screen.get());
        QCOMPARE(screen->concurrency_box()->currentText(), QStringLiteral("2"));
        screen->choose_concurrency(1);
        QCOMPARE(m_settings->download_concurrency, 1);
        QCOMPARE(reloaded().download_concurrency, 1);
        QCOMPARE(last_toast(toasts), QStringLiteral("Одновременных загрузок: 1"));

        QCOMPARE(screen->volume_slider()->value(), -4);
        QCOMPARE(screen->volume_label()->text(), QStringLiteral("-4 dB"));
        // A key press has no release: the change is saved once it settles.
        screen->volume_slider()->setFocus();
        QTest::keyClick(screen->volume_slider(), Qt::Key_Left);
        // One step left takes -4 to -5. The live setting follows at once, while the file follows
        // later, which is why it is polled for up to three seconds.
        QCOMPARE(m_settings->preview_volume_db, -5.0);
        QCOMPARE(screen->volume_label()->text(), QStringLiteral("-5 dB"));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded().preview_volume_db, -5.0, 3000);

        // A drag saves when it ends.
        screen->volume_slider()->setSliderDown(true);
        // While the slider is held down, each value reaches the live setting only. The file still
        // holds -5 in the next check and gets 3 when the slider is released, so a drag does not
        // write once per position.
        screen->volume_slider()->setValue(3);
        QCOMPARE(m_settings->preview_volume_db, 3.0);
        QCOMPARE(reloaded().preview_volume_db, -5.0);
        screen->volume_slider()->setSliderDown(false);
        QCOMPARE(reloaded().preview_volume_db, 3.0);
    }

    // The wheel over a control the pointer merely passes goes to the page;
    // only a focused control takes it.
    void the_wheel_changes_only_a_focused_control()
    {
        m_settings->preview_volume_db = 0.0;
        auto screen = make_screen();
        screen->resize(1280, 400);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // Takes the focus away from the controls, since showing a window may give it to one of
        // them and the first half of the test needs both without it.
        screen->setFocus();
        // Sends one upward notch (120 units) straight to the control's centre, so the outcome does
        // not depend on the real pointer or on what lies under it.
        const auto wheel = [](QWidget* target) {
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(target, &event);
        };
        for (QWidget* control : std::initializer_list<QWidget*>{screen->volume_slider(), screen->concurrency_box()}) {
            QVERIFY(!control->hasFocus());
            // Both values are noted before each turn of the wheel, so a notch on one control that
            // changed the other would show as well.
            const int volume = screen->volume_slider()->value();
            const int concurrency = screen->concurrency_box()->currentIndex();
            wheel(control);
            QCOMPARE(screen->volume_slider()->value(), volume);
            QCOMPARE(screen->concurrency_box()->currentIndex(), concurrency);
        }
        QCOMPARE(m_settings->preview_volume_db, 0.0);
        QCOMPARE(m_settings->download_concurrency, 2);
        screen->volume_slider()->setFocus();
        wheel(screen->volume_slider());
        // Only a change is required, because how far one notch moves a slider depends on the
        // platform's scroll settings.
        QVERIFY(screen->volume_slider()->value() != 0);
    }

    void cookie_pasted_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("cookie");
        QTest::newRow("blank keeps the old cookie") << " \t " << 200 << "Пустое значение cookie" << "old";
        // The outer spaces are trimmed and the CR and LF inside are dropped, leaving "fakeX-Evil:
        // 1" as one value. Kept, the line break would end the Cookie header and start another one.
        QTest::newRow("accepted, control characters dropped")
            << " fake\r\nX-Evil: 1 " << 200
            << "Вход выполнен — закладки аккаунта доступны (cookie хранится только до перезапуска приложения: "
               "защищённое хранилище недоступно)"
            << "fakeX-Evil: 1";
        // The verdict does not decide what is stored: a cookie answered with 401 replaces "old"
        // all the same. The toast column holds just a beginning, as the reason follows it.
        QTest::newRow("refused stays stored") << "stale" << 401 << "Сессия не принята: " << "stale";
    }

    void cookie_pasted()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, toast);
        QFETCH(QString, cookie);
        // The session is held twice, in the API client for sending and in the settings for
        // keeping, so both start with the old value.
        m_services->api->set_session_cookie(QStringLiteral("old"));
        m_settings->session_cookie = QStringLiteral("old");
        Answer answer;
        answer.status = status;
        // An accepted check needs a body that reads as a search page; for a refusal the status is
        // enough.
        answer.body = status == 200 ? QJsonDocument(MapBuilder::search_page({})).toJson() : QByteArray("{}");
        m_server->on("GET", BOOKMARKS_PATH, answer);

        auto screen = make_screen();
        Said toasts(screen.get());
        screen->cookie_field()->setText(typed);
        wait_for(screen->apply_cookie());
        QVERIFY2(last_toast(toasts).startsWith(toast), qPrintable(last_toast(toasts)));
        QCOMPARE(m_settings->session_cookie, cookie);
        // Blank input is turned away before any request and leaves the old cookie alone, so the
        // checks below do not apply to that row.
        if (typed.trimmed().isEmpty())
            return;
        QVERIFY(screen->cookie_field()->text().isEmpty());
        QVERIFY(toasts_of(toasts).contains(QStringLiteral("Проверяю сессию…")));
        QVERIFY(!screen->busy_row()->isVisible());
        QCOMPARE(m_credentials->read(), cookie);
        // Button and label follow whether a cookie is held, not whether the server accepted it, so
        // the row refused with 401 expects the same texts.
        QCOMPARE(screen->login_button()->text(), QStringLiteral("Выйти"));
        QCOMPARE(screen->account_label()->text(),
                 QStringLiteral("Вход выполнен по cookie-сессии (закладки аккаунта доступны)."));
        const QList<FakeHttpServer::Request> sent = m_server->requests_for(BOOKMARKS_PATH);
        // Exactly one request also shows that a refusal is not tried again.
        QCOMPARE(sent.size(), 1);
        // The first four characters, "fake" or "stal", identify the cookie without depending on
        // how the rest of it is written in the header.
        QVERIFY(sent.at(0).header("Cookie").contains(cookie.left(4).toUtf8()));
    }

    void sign_out_works_on_a_desktop()
    {
        m_services->api->set_session_cookie(QStringLiteral("secret-value-123"));
        m_settings->session_cookie = QStringLiteral("secret-value-123");
        auto screen = make_screen();
        Said toasts(screen.get());
        QCOMPARE(screen->login_button()->text(), QStringLiteral("Выйти"));
        // Signing out needs no browser, so the button works here without a login plugin; once
        // signed out, it is disabled again.
        QVERIFY(screen->login_button()->isEnabled());
        // The report says a cookie is held, never which.
        const QString report = screen->build_report();
        QVERIFY(report.contains(QStringLiteral("Доступ к аккаунту BeatSaver: cookie-сессия")));
        // The beginning and the end of the value are searched for separately, so a report that
        // showed just a part of the cookie would fail too.
        QVERIFY(!report.contains(QStringLiteral("secret")));
        QVERIFY(!report.contains(QStringLiteral("123")));

        screen->login_button()->click();
        QCOMPARE(last_toast(toasts), QStringLiteral("Вышел из аккаунта BeatSaver"));
        QVERIFY(!m_services->api->has_session());
        QVERIFY(m_settings->session_cookie.isEmpty());
        QCOMPARE(screen->login_button()->text(), QStringLiteral("Войти через браузер"));
        QVERIFY(!screen->login_button()->isEnabled());
        QVERIFY(screen->build_report().contains(QStringLiteral("Доступ к аккаунту BeatSaver: нет")));
    }

    void web_login_through_the_plugin()
    {
        // Registered before the screen is made, which turns the login button on, and declared
        // first so that it outlives the screen using it.
        FakePlugin lindqvo(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        Answer answer;
        answer.body = QJsonDocument(MapBuilder::search_page({})).toJson();
        m_server->on("GET", BOOKMARKS_PATH, answer);
        auto screen = make_screen();
        Said toasts(screen.get());
        QVERIFY(screen->login_button()->isEnabled());
        QVERIFY(!screen->login_note()->isVisibleTo(screen.get()));

        // A result of a login this screen did not open is not its business.
        lindqvo.send(QStringLiteral("login_result"), {QStringLiteral("foreign")});
        QVERIFY(m_settings->session_cookie.isEmpty());

        screen->login_button()->click();
        QCOMPARE(last_toast(toasts), QStringLiteral("Открываю форму входа BeatSaver…"));
        QVERIFY(lindqvo.methods_called().contains(QStringLiteral("openLogin")));
        // A result of nothing but spaces counts as a cancelled login. It also ends that attempt,
        // so the button is pressed again before the next result is sent.
        lindqvo.send(QStringLiteral("login_result"), {QStringLiteral("  ")});
        QCOMPARE(last_toast(toasts), QStringLiteral("Вход отменён — сессия не получена"));
        QVERIFY(m_settings->session_cookie.isEmpty());

        screen->login_button()->click();
        lindqvo.send(QStringLiteral("login_result"), {QStringLiteral("fresh-cookie")});
        // The cookie is stored as soon as it arrives. The check against the server runs after
        // that, so its toast is waited for.
        QCOMPARE(m_settings->session_cookie, QStringLiteral("fresh-cookie"));
        QVERIFY(toasts_of(toasts).contains(QStringLiteral("Сессия получена, проверяю…")));
        QTRY_VERIFY_WITH_TIMEOUT(last_toast(toasts).startsWith(QStringLiteral("Вход выполнен: закладки аккаунта доступны")),
                                 5000);
        QCOMPARE(screen->login_button()->text(), QStringLiteral("Выйти"));

        // With the view open, the button closes it.
        m_services->api->set_session_cookie(QString());
        // The cookie was removed from the API client behind the screen's back, so the screen has
        // to be told before its button offers the login again.
        screen->refresh_account();
        lindqvo.results.insert(QStringLiteral("isLoginOpen"), true);
        // The openLogin calls from the steps above are still on record and would spoil the check
        // that none is made now.
        lindqvo.calls.clear();
        screen->login_button()->click();
        QVERIFY(lindqvo.methods_called().contains(QStringLiteral("closeLogin")));
        QVERIFY(!lindqvo.methods_called().contains(QStringLiteral("openLogin")));
    }

    // Sets up one entry of each kind in the temporary folder: an idle archive, an archive in use,
    // an empty folder and a full one. Only the idle archive and the empty folder may go.
    void caches_spare_what_is_in_use()
    {
        const QString temp = QuestPaths::resolve(QuestPaths::beatsaver_temp_dir());
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/empty")));
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/full")));
        const auto touch = [](const QString& path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        };
        touch(temp + QStringLiteral("/old.zip"));
        touch(temp + QStringLiteral("/running.zip"));
        touch(temp + QStringLiteral("/full/inner"));
        // The job is put into the manager by hand and downloads nothing. Its status and archive
        // path are what mark running.zip as in use.
        auto job = std::make_shared<DownloadManager::Job>();
        job->status = JobStatus::Downloading;
        job->zip_path = temp + QStringLiteral("/running.zip");
        job->map = BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("a1")).json());
        m_manager->jobs.append(job);

        auto screen = make_screen();
        Said toasts(screen.get());
        screen->clear_temp_archives();
        QCOMPARE(last_toast(toasts), QStringLiteral("Временные архивы удалены"));
        QVERIFY(!QFile::exists(temp + QStringLiteral("/old.zip")));
        QVERIFY(QFile::exists(temp + QStringLiteral("/running.zip")));
        QVERIFY(!QDir(temp + QStringLiteral("/empty")).exists());
        QVERIFY(QFile::exists(temp + QStringLiteral("/full/inner")));
        // Takes the made-up job out again before cleanup destroys the manager.
        m_manager->jobs.clear();
    }

    // The first count is 0 because init emptied the headset tree. Two saved playlists and one text
    // file in the same folder must then give 2 and not 3, read from a new screen whose report is
    // built after the files exist.
    void report_counts_the_game_playlists()
    {
        QVERIFY(make_screen()->build_report().contains(QStringLiteral("Плейлистов игры: 0")));
        for (const QString& title : {QStringLiteral("Один"), QStringLiteral("Два")}) {
            Bplist::Playlist playlist;
            playlist.title = title;
            QVERIFY(Bplist::save(playlist).ok);
        }
        // Only playlist files count.
        QFile other(QuestPaths::resolve(Bplist::PLAYLISTS_DIR + QStringLiteral("/notes.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        auto screen = make_screen();
        QVERIFY(screen->report_label()->text().contains(QStringLiteral("Плейлистов игры: 2")));
    }

    // Off the headset, everything about Android folders, adb and the file
    // permission waits behind one line that says what it is about.
    void headset_only_settings_are_folded_on_a_desktop()
    {
        auto screen = make_screen();
        screen->show();
        // Found by object name, so the caption can change freely. A null result is meaningful too,
        // since on the headset the fold must not exist at all.
        QPushButton* fold = screen->findChild<QPushButton*>(QStringLiteral("HeadsetFold"));
        QVERIFY(fold);
        QVERIFY(fold->isVisible());
        QVERIFY(fold->text().contains(QStringLiteral("Только для шлема")));
        QVERIFY(!screen->permission_label()->isVisible());
        QVERIFY(!screen->open_inbox_button()->isVisible());
        fold->click();
        QVERIFY(screen->permission_label()->isVisible());
        QVERIFY(screen->open_inbox_button()->isVisible());
        fold->click();
        QVERIFY(!screen->permission_label()->isVisible());

        // The device is changed before the second screen is made, because that screen should be
        // built for a headset from the start. The permission is granted, yet its label must still
        // be in view.
        DeviceInfo::set_current(headset(true));
        auto on_headset = make_screen();
        on_headset->show();
        QVERIFY(!on_headset->findChild<QPushButton*>(QStringLiteral("HeadsetFold")));
        QVERIFY(on_headset->permission_label()->isVisible());
    }

    // The bridge is handed the inbox as this machine has it, never the
    // headset's "/sdcard/…" form.
    void the_bridge_gets_the_resolved_inbox()
    {
        FakePlugin quorvel(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        quorvel.results.insert(QStringLiteral("hasAccess"), true);
        quorvel.results.insert(QStringLiteral("folderSummary"), QStringLiteral("1 папка"));
        make_dir(QuestPaths::inbox_dir() + QStringLiteral("/A"));
        auto screen = make_screen();
        // click() works on an enabled button whether or not the window is shown, so no show() is
        // needed here.
        screen->copy_button()->click();
        const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
        QVERIFY(!inbox.startsWith(QStringLiteral("/sdcard")));
        // Collects the first argument of both calls that take a folder. The copy must have been
        // made with the resolved path, and neither call may carry the "/sdcard" form, which the
        // bridge could not find on this machine.
        QStringList sources;
        for (const auto& call : quorvel.calls)
            if (call.first == u"copyToSongBeater" || call.first == u"folderSummary")
                sources.append(call.first + QLatin1Char(' ') + call.second.value(0).toString());
        QVERIFY(sources.contains(QStringLiteral("copyToSongBeater ") + inbox));
        for (const QString& source : sources)
            QVERIFY2(!source.contains(QStringLiteral("/sdcard")), qPrintable(source));
    }

    // A pasted cookie's check is overtaken by the web login's: the newest
    // check owns the busy row and hides it when it ends; the older answer
    // says nothing.
    void the_newest_account_check_owns_the_busy_row()
    {
        FakePlugin lindqvo(QString::fromLatin1(WebLogin::PLUGIN_NAME));
        int answered = 0;
        // Tells the two checks apart by their cookie: "pasted" is refused after 1.5 seconds, the
        // other is accepted at once. The later request is therefore answered first, which is the
        // overlap this test needs.
        m_server->on("GET", BOOKMARKS_PATH, [&answered](const FakeHttpServer::Request& request) {
            ++answered;
            const bool slow = request.header("Cookie").contains("pasted");
            return Answer::json(slow ? QByteArray("{}") : QJsonDocument(MapBuilder::search_page({})).toJson(),
                                slow ? 401 : 200)
                .delay(slow ? 1500 : 0);
        });
        auto screen = make_screen();
        screen->show();
        Said toasts(screen.get());
        // The login view opens, then a cookie is pasted while it shows.
        screen->login_button()->click();
        screen->cookie_field()->setText(QStringLiteral("pasted"));
        // The check starts running with the call and the task is kept without waiting, so the
        // login result can arrive while the request is still open.
        auto pasted = screen->apply_cookie();
        QVERIFY(screen->busy_row()->isVisible());
        lindqvo.send(QStringLiteral("login_result"), {QStringLiteral("from-login")});
        QTRY_VERIFY2_WITH_TIMEOUT(toasts.texts.last().startsWith(QStringLiteral("Вход выполнен: ")),
                                  qPrintable(toasts.texts.join(QLatin1Char('|'))), 3000);
        QVERIFY(!screen->busy_row()->isVisible());
        // Waits until the outdated check is over. Without that, its silence would prove nothing,
        // because its answer would not have come yet.
        wait_for(std::move(pasted), std::chrono::seconds(10));
        QVERIFY(!screen->busy_row()->isVisible());
        QVERIFY(!toasts.texts.join(QLatin1Char('|')).contains(QStringLiteral("Сессия не принята")));
        QCOMPARE(m_settings->session_cookie, QStringLiteral("from-login"));
        // Both requests did reach the server, so the older check was ignored and not merely never
        // sent.
        QCOMPARE(answered, 2);
    }

    // Where the cookie lives when no keyring answers is said in full.
    void the_account_section_says_where_the_cookie_lives()
    {
        auto screen = make_screen();
        // In memory only: lost at the next start, and said so.
        QVERIFY(screen->account()->storage_note()->text().contains(QStringLiteral("только до перезапуска")));
        // Exchanged in the services only, so the screen made next sees a store backed by a file,
        // while m_settings keeps the earlier object.
        m_services->settings = std::make_shared<AppSettings>(std::make_shared<FileLikeStore>(), settings_path());
        auto with_file = make_screen();
        const QString note = with_file->account()->storage_note()->text();
        QVERIFY(note.contains(QStringLiteral("/home/user/.local/share/tundrel/session_cookie")));
        QVERIFY(note.contains(QStringLiteral("0600")));
        QVERIFY(note.contains(QStringLiteral("settings.cfg")));
        // The note must be complete, so an ellipsis anywhere in it would mean that the path or the
        // explanation was cut.
        QVERIFY(!note.contains(QStringLiteral("…")));
        with_file->resize(720, 1280);
        with_file->show();
        QVERIFY(with_file->account()->storage_note()->isVisible());
    }

    // No status change moves a button: each step is recorded before and
    // after, at a landscape and a portrait size.
    void status_changes_move_no_button_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("720x1280") << QSize(720, 1280);
        QTest::newRow("960x540") << QSize(960, 540);
    }

    void status_changes_move_no_button()
    {
        QFETCH(QSize, size);
        // The delay keeps the request open long enough for the busy state to be laid out and
        // recorded before the answer comes.
        m_server->on("GET", BOOKMARKS_PATH, [](const FakeHttpServer::Request& request) {
            const bool good = request.header("Cookie").contains("good");
            return Answer::json(good ? QJsonDocument(MapBuilder::search_page({})).toJson() : QByteArray("{}"),
                                good ? 200 : 401)
                .delay(300);
        });
        auto screen = make_screen();
        screen->resize(size);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        Said toasts(screen.get());
        // The order counts: old widgets are deleted first, then the layouts run without them, then
        // the remaining events are handled. Positions read earlier could be stale or include
        // buttons about to go.
        const auto settle = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        };
        settle();
        QWidget* list = screen->scroll()->widget();
        QHash<QString, Place> before = button_places(screen.get(), list);
        // Compares with the previous step and then makes the new record the base, so a failure
        // names the step that moved something. QVERIFY2 leaves only the lambda: after a failure
        // the old base stays, and the later steps are still compared with it.
        const auto step = [&](const char* what) {
            settle();
            const QHash<QString, Place> after = button_places(screen.get(), list);
            const QStringList shifted = moved(before, after);
            QVERIFY2(shifted.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                                                            shifted.join(QStringLiteral("; ")))));
            before = after;
        };

        // A long message, then a short failure.
        screen->folders()->autodetect();
        step("detection message");
        screen->folders()->set_manual_dir(QStringLiteral("beat_saber"), QStringLiteral("relative"));
        step("failure message");
        // A check: idle -> busy -> refused, then busy -> accepted.
        screen->cookie_field()->setText(QStringLiteral("bad"));
        // Kept without waiting so that the next step records the screen in the middle of the
        // check; only then is the task run to its end.
        auto refused = screen->apply_cookie();
        step("busy");
        wait_for(std::move(refused));
        step("refused");
        screen->cookie_field()->setText(QStringLiteral("good"));
        wait_for(screen->apply_cookie());
        step("accepted");
        screen->clear_preview_cache();
        step("cache emptied");
    }

    void focus_on_the_account_section()
    {
        // The navigation parameter asks the screen to open at the account section. The window is
        // made only 500 high, so that being in view takes more than simply existing on a long
        // page.
        auto screen = make_screen(NavParams::for_account());
        screen->resize(1280, 500);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QWidget* section = screen->account_section();
        // Polled, because scrolling there may finish after the window is shown. Part of the
        // section must be unclipped and its top must lie above y 300; either condition alone could
        // hold with the section barely in sight.
        QTRY_VERIFY_WITH_TIMEOUT(section->visibleRegion().boundingRect().height() > 0 &&
                                     section->mapTo(screen.get(), QPoint(0, 0)).y() < 300,
                                 3000);
    }
};

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its generated meta-object code is included below, after the full declaration.
QTEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"
