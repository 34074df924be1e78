/*
 * Flips a bookmark on the device, carries the resulting state over to the account, and words the
 * outcome for the screen. toggle() fills an Outcome step by step, and note() reads it back as one
 * line of text.
 */
#include "account/bookmark_toggle.h"

#include "account/bookmarks_store.h"
#include "catalogue/beatsaver_api.h"

namespace BookmarkToggle {

QCoro::Task<Outcome> toggle(QPointer<BookmarksStore> store, std::shared_ptr<BeatSaverAPI> api, BSModels::MapPtr map)
{
    Outcome outcome;
    outcome.saved = store ? store->toggle(map) : false;
    // A missing store counts as stored, so note() does not report a failed write when none was
    // tried.
    outcome.stored = !store || store->last_save_ok();
    if (!api || !api->is_authorized())
        co_return outcome;
    const BeatSaverAPI::BookmarkReply result = co_await api->set_bookmark(map, outcome.saved);
    outcome.synced = result.ok;
    if (!outcome.synced)
        outcome.error = result.error;
    co_return outcome;
}

QString note(const BSModels::MapPtr& map, const Outcome& outcome)
{
    const QString name = map ? map->name : QString();
    QString text = (outcome.saved ? QStringLiteral("В закладках: ") : QStringLiteral("Убрано из закладок: ")) + name;
    if (!outcome.stored)
        text += QStringLiteral(" — ") + NOT_STORED_TEXT;
    // Without a session the error is empty and synced is false, so the plain text below is given.
    if (!outcome.error.isEmpty())
        return text + QStringLiteral(" — на сайте не сохранилось: ") + outcome.error;
    if (outcome.synced)
        return text + QStringLiteral(" (и на сайте BeatSaver)");
    return text;
}

}  // namespace BookmarkToggle
