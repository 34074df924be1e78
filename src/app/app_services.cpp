#include "app/app_services.h"

AppServices::AppServices(QObject* parent) : QObject(parent) {}

void AppServices::set_portrait(bool value)
{
    if (value == portrait)
        return;
    portrait = value;
    Q_EMIT layout_changed(value);
}

void AppServices::request_follow_device(bool follow)
{
    if (settings) {
        settings->follow_device = follow;
        settings->save_to_disk();
    }
    Q_EMIT follow_device_changed(follow);
}

QString AppServices::bookmark_note(const BSModels::MapPtr& map, const BookmarkOutcome& outcome)
{
    const QString name = map ? map->name : QString();
    const QString note = outcome.saved ? QStringLiteral("В закладках: %1").arg(name)
                                       : QStringLiteral("Убрано из закладок: %1").arg(name);
    if (!outcome.error.isEmpty())
        return QStringLiteral("%1 — на сайте не сохранилось: %2").arg(note, outcome.error);
    if (outcome.synced)
        return QStringLiteral("%1 (и на сайте BeatSaver)").arg(note);
    return note;
}

QString AppServices::default_target_id() const
{
    if (settings && !settings->has_target(QStringLiteral("beat_saber"))
        && settings->has_target(QStringLiteral("song_beater")))
        return QStringLiteral("song_beater");
    return QStringLiteral("beat_saber");
}
