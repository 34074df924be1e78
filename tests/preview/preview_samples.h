#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// The MP3 recordings the fake BeatSaver serves, read from the source tree.
// The compiler may name this file relative to the build folder.
inline QString preview_sample_path(const QString& name)
{
    QString build = qEnvironmentVariable("TUNDREL_BINARY_DIR");
    if (build.isEmpty())
        build = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    const QString here = QFileInfo(QDir(build), QStringLiteral(__FILE__)).absolutePath();
    return QDir::cleanPath(here + QStringLiteral("/../../tools/fake_beatsaver/previews/") + name);
}

inline QByteArray preview_sample(const QString& name)
{
    QFile file(preview_sample_path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An MP3 of exactly size bytes: the tune (constant bit rate, no info tag)
// repeated and cut, so it decodes as frames of sound up to the cut.
inline QByteArray mp3_of_size(qint64 size)
{
    const QByteArray tune = preview_sample(QStringLiteral("tone.mp3"));
    QByteArray out;
    while (out.size() < size && !tune.isEmpty())
        out += tune;
    return out.left(size);
}
