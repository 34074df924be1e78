#pragma once

#include <QString>
#include <QStringList>

#include "catalogue.h"
#include "versions.h"

// A headset's storage as a user of the fake has it: maps installed in Beat
// Saber's custom levels (some at an earlier version, a copy of one map
// twice, an incomplete copy, a map put there by another tool) and in the
// application's inbox, and playlists in the playlist mod's folder, ours and
// another tool's (with hashes of earlier versions, maps not installed and
// one map BeatSaver no longer has).
namespace Storage {

struct Seeded {
    QString error;  // empty when everything was written
    QString levels;
    QString inbox;
    QString playlists;
    int maps = 0;
    QStringList files;  // the playlists written
};

// root: the folder that stands for /sdcard (the application's fake_storage).
Seeded seed(const QString& root, const Catalogue& catalogue, const Versions& versions, int maps, int cover_side);

}  // namespace Storage
