// Reading a game playlist of the largest size read (16 MiB): one made of
// tiny song entries, the shape that costs the most memory per byte, and one
// of ordinary entries. Figures: time and peak memory of Bplist::read_file,
// each in a process of its own with the peak reset first; anchor in the same
// run: QJsonDocument::fromJson of the same text alone.
//
// Usage: bench_import_bplist
#include "import/bplist.h"
#include "net/json.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>

namespace {

template <typename Work>
void apart(const char* what, Work work)
{
    Bench::in_child([what, &work] {
        const qint64 before = Bench::rss_kb();
        Bench::reset_peak();
        QElapsedTimer clock;
        clock.start();
        const QString result = work();
        std::printf("  %-38s %7.0f ms, peak +%6.1f MB  %s\n", what, clock.nsecsElapsed() / 1e6,
                    (Bench::hwm_kb() - before) / 1024.0, qPrintable(result));
    });
}

void write_playlist(const QString& path, const QByteArray& entry)
{
    QByteArray text = "{\"playlistTitle\":\"big\",\"songs\":[";
    while (text.size() + entry.size() + 4 < Bplist::MAX_FILE_BYTES) {
        if (!text.endsWith('['))
            text += ',';
        text += entry;
    }
    text += "]}";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray entry;
    } shapes[] = {
        {"tiny entries", "{}"},
        {"ordinary entries",
         "{\"hash\":\"0123456789abcdef0123456789abcdef01234567\",\"key\":\"1a2b3\",\"songName\":\"Some Song\","
         "\"levelAuthorName\":\"mapper\",\"difficulties\":[{\"characteristic\":\"Standard\",\"name\":\"expert\"}]}"},
    };
    for (const auto& shape : shapes) {
        const QString path = dir.filePath(QString::fromLatin1(shape.name) + QStringLiteral(".bplist"));
        write_playlist(path, shape.entry);
        std::printf("%s: %.1f MiB\n", shape.name, QFileInfo(path).size() / 1048576.0);
        apart("anchor: QJsonDocument::fromJson", [&path] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            return QStringLiteral("%1 songs").arg(doc.object().value(QStringLiteral("songs")).toArray().size());
        });
        apart("Bplist::read_file", [&path] {
            const Bplist::Playlist playlist = Bplist::read_file(path);
            return QStringLiteral("%1 songs read, %2 left out").arg(playlist.songs.size()).arg(playlist.songs_left_out);
        });
    }
    std::printf("songs read are capped at %d\n", Bplist::MAX_SONGS);
    return 0;
}
