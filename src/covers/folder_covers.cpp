/*
 * Answers requests for a cover at a given frame size from memory, from a small picture on disk, or
 * by decoding the cover file. A request either finds the picture, joins one already being made, or
 * starts a pool job whose result is posted back to _done, which stores it and calls the waiters.
 * The memory cache and the waiting list are used only on the object's own thread; the workers get
 * copies of what they need, so no lock is required.
 */
#include "covers/folder_covers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include "covers/image_cache.h"
#include "files/safe_file.h"

QString FolderCovers::CACHE_SUBDIR()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cache/covers-local");
}

FolderCovers::FolderCovers(QString folder, QObject* parent)
    : QObject(parent), _folder(folder.isEmpty() ? CACHE_SUBDIR() : std::move(folder))
{
    _memory.setMaxCost(MEMORY_LIMIT);
    _pool.setMaxThreadCount(DECODE_THREADS);
}

FolderCovers::~FolderCovers()
{
    // The order matters: jobs not yet begun are dropped, then running ones are awaited, since they
    // still use this object to post their result.
    _closing = true;
    _pool.clear();
    _pool.waitForDone();
}

QString FolderCovers::_key(const QString& file, QSize size)
{
    // The size comes first and contains no bar, so two different pairs of file and size cannot
    // give the same key.
    return QStringLiteral("%1x%2|").arg(size.width()).arg(size.height()) + file;
}

QImage FolderCovers::cached(const QString& file, QSize size)
{
    // The lookup also marks the entry as recently used. A copy is returned because a later
    // insertion may delete the cached object.
    const QImage* image = _memory.object(_key(file, size));
    return image ? *image : QImage();
}

QString FolderCovers::thumb_name(const QString& file, QSize size)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    // A new modification time or length gives a new name, so an old picture is no longer found.
    // The texts are filled in by one call, so a "%1" inside the path is not replaced.
    const QString key = QStringLiteral("%1|%2|%3|%4x%5")
                            .arg(file, QString::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec),
                                 QString::number(qint64(st.st_size)), QString::number(size.width()),
                                 QString::number(size.height()));
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex())
           + QStringLiteral(".jpg");
}

QImage FolderCovers::decode_bytes(const QByteArray& bytes, QSize size)
{
    if (bytes.isEmpty() || size.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The header's size first: a tiny file can announce a giant picture.
    const QSize announced = reader.size();
    // The product is taken in 64 bits so that large sides cannot overflow it.
    if (!announced.isValid() || announced.isEmpty() || announced.width() > ImageCache::DECODE_MAX_SIDE
        || announced.height() > ImageCache::DECODE_MAX_SIDE
        || qint64(announced.width()) * announced.height() > ImageCache::DECODE_MAX_PIXELS)
        return {};
    // Formats that can decode smaller do so (JPEG): twice the frame is plenty.
    const QSize enough = size * 2;
    // Both sides must exceed the target, so nothing is enlarged here. For a 64x64 frame, a
    // 1000x500 cover is read at 256x128, which still covers 128x128.
    if (reader.supportsOption(QImageIOHandler::ScaledSize) && announced.width() > enough.width()
        && announced.height() > enough.height())
        reader.setScaledSize(announced.scaled(enough, Qt::KeepAspectRatioByExpanding));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return ImageCache::cover_crop(image, size);
}

QImage FolderCovers::decode_file(const QString& file, QSize size)
{
    const auto bytes = SafeFile::read_data(file, FILE_MAX_BYTES);
    return bytes ? decode_bytes(*bytes, size) : QImage();
}

void FolderCovers::request(const QString& file, QSize size, QObject* owner, Callback callback)
{
    // Without an owner this object stands in, so the callback is not mistaken for one whose owner
    // has gone.
    if (!owner)
        owner = this;
    const QString key = _key(file, size);
    if (const QImage* image = _memory.object(key)) {
        // Later, like every other answer: the caller may still be binding.
        const QImage copy = *image;
        QMetaObject::invokeMethod(
            this,
            [keeper = QPointer<QObject>(owner), callback = std::move(callback), copy] {
                if (keeper)
                    callback(copy);
            },
            Qt::QueuedConnection);
        return;
    }
    // The same file and size is already being made; its one result will serve this waiter too.
    auto it = _pending.find(key);
    if (it != _pending.end()) {
        it->append({owner, std::move(callback)});
        return;
    }
    _pending.insert(key, {{owner, std::move(callback)}});
    const QString folder = _folder;
    _pool.start([this, key, file, size, folder] {
        // The small picture of an earlier run, else the cover itself.
        const QString name = thumb_name(file, size);
        QImage image;
        // With no such file the image stays null and is still posted, so the waiters get their
        // answer.
        if (!name.isEmpty()) {
            const QString thumb = folder + QLatin1Char('/') + name;
            if (const auto bytes = SafeFile::read_data(thumb, THUMB_MAX_BYTES)) {
                image.loadFromData(*bytes, "JPG");
                // A picture that failed to decode or has another size is discarded, and the cover
                // is decoded again below.
                if (image.size() != size)
                    image = QImage();
            }
            if (image.isNull()) {
                image = decode_file(file, size);
                // Saving is optional: if the folder or file cannot be written, the decoded image
                // is still delivered.
                if (!image.isNull() && QDir().mkpath(folder)) {
                    // The target name appears only on commit, so a reader never meets a
                    // half-written picture.
                    QSaveFile out(thumb);
                    if (out.open(QIODevice::WriteOnly)) {
                        QImageWriter writer(&out, "jpg");
                        writer.setQuality(90);
                        if (writer.write(image.convertToFormat(QImage::Format_RGB32)))
                            out.commit();
                        else
                            out.cancelWriting();
                    }
                }
            }
        }
        QMetaObject::invokeMethod(this, [this, key, image] {
            if (!_closing)
                _done(key, image);
        });
    });
}

void FolderCovers::_done(const QString& key, const QImage& image)
{
    // Null results are not stored, so a later request tries the file again. The cost is in bytes,
    // matching the memory limit, and the cache owns the new image.
    if (!image.isNull())
        _memory.insert(key, new QImage(image), qsizetype(std::max<qint64>(1, image.sizeInBytes())));
    // Taken out before the calls, because a callback may request the same key and must not change
    // the list being walked.
    const QList<Waiter> waiters = _pending.take(key);
    for (const Waiter& waiter : waiters) {
        if (waiter.owner)
            waiter.callback(image);
    }
}

void FolderCovers::wait_for_workers()
{
    // Waiting ends the jobs, but their results are still queued; processing events delivers them
    // to the callbacks.
    _pool.waitForDone();
    QCoreApplication::processEvents();
}
