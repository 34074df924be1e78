#pragma once

// An installed library for the benchmarks that show map rows: folders with an
// Info.dat and the marker the download manager writes, as the installed-map
// index sees them.

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include "catalogue/bs_models.h"
#include "library/download_manager.h"
#include "support/map_archive.h"

namespace Bench {

// Marker folders in `levels` for `count` of the maps, every sixth map left out
// so that rows of both kinds show. False when a write fails or the maps run
// out first.
inline bool install_maps(const QString& levels, const QList<BSModels::MapPtr>& maps, int count)
{
    const QByteArray info = MapArchive::synthetic_map(QStringLiteral("Library song")).first().data;
    int written = 0;
    for (int i = 0; i < maps.size() && written < count; ++i) {
        if (i % 6 == 5)
            continue;
        const QString folder = QDir(levels).filePath(Installer::folder_name(maps.at(i)));
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("Info.dat")));
        if (!file.open(QIODevice::WriteOnly) || file.write(info) != info.size() || !file.flush()
            || !Installer::write_marker(folder, maps.at(i)))
            return false;
        ++written;
    }
    return written == count;
}

}  // namespace Bench
