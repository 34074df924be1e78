#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>

#include "net/user_agent.h"

class QNetworkReply;

// Covers and avatars: decoded images in memory, the downloaded files on disk
// across runs. A few downloads at a time, one per address; an address that
// failed is not tried again during the run.
//
// The memory level is bounded (MEMORY_LIMIT bytes, least recently used out):
// a headset paging through a long list would otherwise keep every cover of
// the run. Decoding and scaling run on a small worker pool; the interface
// thread only hands files in and takes images back.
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
    // Decoded images kept in memory, in bytes; the least recently used go first.
    // 16 covers of 512². The rows near a list's view keep their own frame
    // pictures; this level only serves a new frame size and rows coming
    // back, which are otherwise decoded again from the disk on the pool.
    static constexpr qint64 MEMORY_LIMIT = 16LL * 1024 * 1024;
    // Covers already scaled to the size a frame shows, in bytes: what lets a
    // row that comes back into view show its cover at once.
    static constexpr qint64 SCALED_LIMIT = 4LL * 1024 * 1024;
    // Threads that decode and scale.
    static constexpr int DECODE_THREADS = 2;
    // A cover body larger than this is cut off and fails.
    static constexpr qint64 MAX_FILE_BYTES = 32LL * 1024 * 1024;
    // A body up to this size is held in memory and written to disk on the
    // pool; a larger one goes to its file as it arrives.
    static constexpr qint64 MEMORY_BODY_BYTES = 2LL * 1024 * 1024;
    // Covers go out under the same name as the map archives.
    static constexpr const char* DEFAULT_USER_AGENT = Net::USER_AGENT;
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

    // Never starts a download. A file on disk is decoded at once, on the
    // calling thread; lists use cached() and request() instead.
    QImage get_cached(const QString& url);
    // The memory level alone: never touches the disk.
    QImage cached(const QString& url);
    // The callback is skipped once owner is gone; a null owner ties it to the
    // cache itself. An image in memory (or a known failure) is delivered
    // before request returns; one on disk or on the network later.
    void request(const QString& url, QObject* owner, Callback callback);
    // As request, but the image comes scaled and centre-cut to cover exactly
    // `size` pixels, made on the worker pool: what a cover frame keeps. Only
    // a known failure (no image) may be delivered before it returns.
    void request_scaled(const QString& url, QSize size, QObject* owner, Callback callback);
    // A scaled image request_scaled made earlier, if it is still kept.
    QImage cached_scaled(const QString& url, QSize size);
    void prefetch(const QString& url);
    void clear_memory();
    void clear_disk();

    QString cache_path(const QString& url) const;
    bool is_failed(const QString& url) const { return _failed.contains(url); }
    bool is_pending(const QString& url) const { return _pending.contains(url); }
    int active() const { return _active; }
    // Bytes of the decoded images held in memory.
    qint64 memory_bytes() const { return qint64(_memory.totalCost()); }
    int memory_count() const { return int(_memory.count()); }
    qint64 memory_limit() const { return qint64(_memory.maxCost()); }
    void set_memory_limit(qint64 bytes);
    // Waits until the worker pool is idle and its results are delivered (tests).
    void wait_for_workers();

    // Decoded and scaled to at most MAX_SIDE, or a null image.
    static QImage decode_file(const QString& path);
    // Separable Lanczos-3 resampling of the premultiplied pixels.
    static QImage lanczos_scale(const QImage& image, int width, int height);
    // Size of an image whose longest side is brought down to MAX_SIDE.
    static QSize fitted_size(QSize size);
    // The image scaled so that it covers `size` with its aspect kept, the
    // overflow cut off evenly on both sides.
    static QImage cover_crop(const QImage& image, QSize size);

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
    // Decodes a file on the pool; then settles the address (after_download)
    // or, for a file found on disk, serves it or falls back to a download.
    void _decode_later(const QString& url, bool after_download);
    // Writes a body held in memory to the cache file, then decodes it, on the pool.
    void _store_later(const QString& url, QByteArray body);
    void _take_disk_image(const QString& url, const QImage& image);
    void _settle(const QString& url, const QImage& image);
    void _release_slot();
    void _remember(const QString& url, const QImage& image);
    // Runs work on the pool and hands its image to done on this thread; done
    // is dropped when the cache is gone by then.
    void _on_pool(std::function<QImage()> work, std::function<void(const QImage&)> done);
    QString _part_path(const QString& url) const;

    QString _folder;
    Timing _timing;
    QString _user_agent = QString::fromLatin1(DEFAULT_USER_AGENT);
    static QString _scaled_key(const QString& url, QSize size);

    // A decoded picture of the memory level. A large one is let go on the
    // pool: freeing a megabyte hands it back to the system, which the
    // interface thread would feel while a page of covers settles.
    static constexpr qsizetype RELEASE_ON_POOL_BYTES = 256 * 1024;
    struct HeldImage {
        HeldImage(QImage kept, QThreadPool* releaser) : image(std::move(kept)), pool(releaser) {}
        HeldImage(const HeldImage&) = delete;
        HeldImage& operator=(const HeldImage&) = delete;
        ~HeldImage();
        QImage image;
        QThreadPool* pool;
    };
    QCache<QString, HeldImage> _memory;
    QCache<QString, QImage> _scaled;
    QHash<QString, QList<Waiter>> _pending;
    QSet<QString> _failed;
    QList<QString> _queue;
    int _active = 0;
    // Replies in flight, so that closing can abort them.
    QHash<QString, QPointer<QNetworkReply>> _replies;
    bool _closing = false;
    QThreadPool _pool;
    int _in_pool = 0;
};
