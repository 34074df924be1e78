#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "storage/download_manager.h"

class QNetworkReply;

// Covers and avatars: decoded images in memory for the run, the downloaded
// files on disk across runs. A few downloads at a time, one per address; an
// address that failed is not tried again during the run.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_CONCURRENT = 4;
    static constexpr double TIMEOUT = 25.0;
    static constexpr double STALL_SECONDS = 6.0;
    // Longest side of a stored image.
    static constexpr int MAX_SIDE = 512;
    // Anything announcing more than this is refused before it is decoded; the
    // pixel bound stays under Qt's own 128 MB allocation limit, so it is ours
    // that decides.
    static constexpr int DECODE_MAX_SIDE = 8192;
    static constexpr qint64 DECODE_MAX_PIXELS = 32'000'000;
    // A cover body larger than this is cut off and fails.
    static constexpr qint64 MAX_FILE_BYTES = 32LL * 1024 * 1024;
    // Covers go out under the same name as the map archives.
    static constexpr const char* DEFAULT_USER_AGENT = DownloadManager::USER_AGENT;
    static QString CACHE_SUBDIR();  // "cache/covers" in the app data folder

    // Waits; tests shrink them.
    struct Timing {
        double timeout = TIMEOUT;
        double stall_seconds = STALL_SECONDS;
    };

    // Gets the address and the image, or a null image on failure.
    using Callback = std::function<void(const QString& url, const QImage& image)>;

    // An empty folder means CACHE_SUBDIR(). The folder is created at once.
    explicit ImageCache(QString folder = {}, QObject* parent = nullptr);
    ImageCache(QString folder, Timing timing, QObject* parent = nullptr);
    ~ImageCache() override;

    QString folder() const { return _folder; }
    QString user_agent() const { return _user_agent; }
    void set_user_agent(const QString& value) { _user_agent = value; }

    // Never starts a download.
    QImage get_cached(const QString& url);
    // The callback is skipped once owner is gone; a null owner ties it to the
    // cache itself. It may run before request returns.
    void request(const QString& url, QObject* owner, Callback callback);
    void prefetch(const QString& url);
    void clear_memory();
    void clear_disk();

    QString cache_path(const QString& url) const;
    bool is_failed(const QString& url) const { return _failed.contains(url); }
    bool is_pending(const QString& url) const { return _pending.contains(url); }
    int active() const { return _active; }

    // Decoded and scaled to at most MAX_SIDE, or a null image.
    static QImage decode_file(const QString& path);
    // Separable Lanczos-3 resampling of the premultiplied pixels.
    static QImage lanczos_scale(const QImage& image, int width, int height);
    // Size of an image whose longest side is brought down to MAX_SIDE.
    static QSize fitted_size(QSize size);

Q_SIGNALS:
    void loaded(const QString& url, const QImage& image);
    void failed(const QString& url);

private:
    struct Waiter {
        QPointer<QObject> owner;
        Callback callback;
    };

    void _pump();
    QCoro::Task<> _download(QString url);
    void _settle(const QString& url, const QImage& image);
    QString _part_path(const QString& url) const;

    QString _folder;
    Timing _timing;
    QString _user_agent = QString::fromLatin1(DEFAULT_USER_AGENT);
    QHash<QString, QImage> _memory;
    QHash<QString, QList<Waiter>> _pending;
    QSet<QString> _failed;
    QList<QString> _queue;
    int _active = 0;
    // Replies in flight, so that closing can abort them.
    QHash<QString, QPointer<QNetworkReply>> _replies;
    bool _closing = false;
};
