/*
 * Collects the report as a list of lines and joins them at the end. The facts come from the
 * device, from the static path helpers and from the service registry. Both pointers may be null:
 * without the registry the version is empty, the counts are zero and the account line says no, and
 * without the shared folder its lines are left out.
 */
#include "app/diagnostics_report.h"

#include <QStringList>

#include "account/bookmarks_store.h"
#include "app/app_services.h"
#include "app/game_playlists.h"
#include "catalogue/beatsaver_api.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "platform/device_info.h"
#include "platform/saf_folder.h"

namespace DiagnosticsReport {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QString shown_path(const QString& path)
{
    return QuestPaths::is_android() ? path : QuestPaths::resolve(path);
}

QString build(const AppServices* services, QSize window, SafFolder* shared_folder)
{
    const DeviceInfo& device = DeviceInfo::current();
    // The version of the Qt library loaded at run time, which can differ from the one the program
    // was built against.
    const QString runtime = QString::fromLatin1(qVersion());
    QStringList lines;
    lines << QStringLiteral("Версия приложения: ") + (services ? services->version : QString());
    lines << QStringLiteral("Qt: ") + (runtime.isEmpty() ? QStringLiteral("?") : runtime);
    lines << QStringLiteral("Система: %1 (%2), Android: %3")
                 .arg(device.os_name(), device.os_version(), flag(device.is_android()));
    // A default-constructed QSize shows as -1×-1.
    lines << QStringLiteral("Окно: %1×%2").arg(QString::number(window.width()), QString::number(window.height()));
    lines << QStringLiteral("Право на все файлы: ") + flag(QuestPaths::has_all_files_access());
    lines << QStringLiteral("Папка приложения: ") + shown_path(QuestPaths::app_external_dir());
    lines << QStringLiteral("Входящие: ") + shown_path(QuestPaths::inbox_dir());
    const bool session = services && services->api && services->api->has_session();
    // Only whether a cookie is held: the report is meant to be copied and shared.
    lines << QStringLiteral("Доступ к аккаунту BeatSaver: ")
                 + (session ? QStringLiteral("cookie-сессия") : QStringLiteral("нет"));
    // Zero can mean an empty store or no store at all, and the same holds for the download count
    // below.
    lines << QStringLiteral("Закладок: ")
                 + QString::number(services && services->bookmarks ? services->bookmarks->count() : 0);
    lines << QStringLiteral("Загрузок в журнале: ")
                 + QString::number(services && services->downloads ? services->downloads->jobs.size() : 0);
    lines << QStringLiteral("Плейлистов игры: ") + QString::number(Bplist::count_in_folder());

    const auto game_lines = [&lines](const QuestPaths::TargetPtr& target, const QString& name, const QString& folder) {
        // All values go into one arg() call, which fills the markers in a single pass, so a "%2"
        // inside a path stays as it is. Chained calls would replace it.
        lines << QStringLiteral("%1: %2 — %3").arg(name, shown_path(target->path), target->status_text());
        // The folder parameter is only a label; the directory that is checked and counted is
        // target->path. A game whose folder does not exist gets its status line alone.
        if (QuestPaths::dir_exists(target->path))
            lines << QStringLiteral("  папок в %1: %2")
                         .arg(folder, QString::number(QuestPaths::list_subdirs(target->path, SUBDIR_COUNT_LIMIT).size()));
    };
    game_lines(QuestPaths::detect_beat_saber(), QStringLiteral("Beat Saber"), QStringLiteral("CustomLevels"));
    game_lines(QuestPaths::detect_song_beater(), QStringLiteral("Song Beater"), QStringLiteral("CustomSongs"));
    if (shared_folder && shared_folder->is_available()) {
        lines << QStringLiteral("Системный файловый менеджер: ") + flag(shared_folder->has_file_manager());
        lines << QStringLiteral("Разрешение на папку Android (SAF): ") + shared_folder->state_text();
    }
    // The separator stands between lines only, so the text has no line feed at its end.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace DiagnosticsReport
