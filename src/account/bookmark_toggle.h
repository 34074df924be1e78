#pragma once

#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "catalogue/bs_models.h"

class BeatSaverAPI;
class BookmarksStore;

// Toggling one bookmark: on the device at once, then on the BeatSaver account
// when signed in, and the text a screen shows about it.
namespace BookmarkToggle {

// What a toggle did: the local state it left (true: the map is now
// bookmarked), whether the account followed, and the server's error text.
// stored is false when the bookmarks file could not be written. A fresh
// outcome speaks of adding.
struct Outcome {
    bool saved = true;
    bool synced = false;
    QString error;
    bool stored = true;
};

// What a note adds when the bookmarks file could not be written.
inline const QString NOT_STORED_TEXT = QStringLiteral("не удалось записать закладки на устройство");

// Flips the local bookmark before the first wait; when the client holds a
// session, then sends the new state to the account. The local change stays
// when the account call fails. Both services are held for the whole call.
QCoro::Task<Outcome> toggle(QPointer<BookmarksStore> store, std::shared_ptr<BeatSaverAPI> api,
                            BSModels::MapPtr map);

QString note(const BSModels::MapPtr& map, const Outcome& outcome);

}  // namespace BookmarkToggle
