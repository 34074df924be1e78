#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "catalogue/bs_models.h"
#include "import/bplist.h"

class DownloadManager;
class ImageCache;

// Game playlists written into the game's playlist folder: the codec is the
// import's, the folder the library's and the cover the cover cache's, so the
// saving lives where the features meet.
namespace Bplist {

struct SaveResult {
    bool ok = false;
    QString path;   // headset form of the written file
    QString error;  // Russian, when not ok
};
// Writes the playlist under its title's file name in `folder` (headset form),
// atomically. An earlier file of the same playlist title is ours: it is
// replaced, keeping what the player or the game's mod added to it (see
// Bplist::to_json). A file of another playlist whose title gives the same
// name is left alone and the next name variant is used.
SaveResult save(const Playlist& playlist, const QString& folder = PLAYLISTS_DIR);

// A list of maps saved for the game, as the screens offer it.
struct Export {
    SaveResult saved;
    int maps = 0;          // entries written
    int missing = 0;       // of them, not installed yet
    int without_hash = 0;  // maps left out: the mod cannot place a map without a hash
    // The status line: where it went, how many maps, how many still to
    // fetch, how many were left out, and when the game sees it; or the error.
    QString message() const;
};
// `playlist` gives the title, author and description; its songs are the maps
// (one entry per map, with the ticked difficulties they have). The cover is
// the first map's cover when the cover cache holds it on disk, else none.
// Either service may be null: no cover, every map counted as missing.
Export save_maps(Playlist playlist, const QList<BSModels::MapPtr>& maps, const QStringList& labels,
                 ImageCache* images, DownloadManager* downloads, const QString& folder = PLAYLISTS_DIR);
// Number of playlist files in the folder (headset form).
int count_in_folder(const QString& folder = PLAYLISTS_DIR);

}  // namespace Bplist
