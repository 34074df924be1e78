#include "covers/image_cache.h"

#include "files/safe_file.h"

#include "net/http.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Http::ReplyPtr;

// What the signal handlers of one download share with the coroutine; held by
// reference count because a handler may still run while the reply winds down.
struct Transfer {
    // Opened only once the body outgrows memory.
    QFile file;
    QByteArray body;
    qint64 received = 0;
    bool stalled = false;
    bool timed_out = false;
    bool write_failed = false;

    // Keeps a piece of the body; false when it cannot be kept.
    bool take(const QByteArray& chunk)
    {
        received += chunk.size();
        if (received > ImageCache::MAX_FILE_BYTES)
            return false;
        if (!file.isOpen()) {
            if (body.size() + chunk.size() <= ImageCache::MEMORY_BODY_BYTES) {
                body += chunk;
                return true;
            }
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(body) != body.size())
                return false;
            body.clear();
        }
        return file.write(chunk) == chunk.size();
    }

    // Keeps what the reply has for us, read straight into the body while
    // it is small (its size taken from the header when the reply gives one).
    bool take_from(QNetworkReply* reply)
    {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return true;
        if (file.isOpen() || body.size() + available > ImageCache::MEMORY_BODY_BYTES)
            return take(reply->readAll());
        if (body.isEmpty()) {
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > 0 && length <= ImageCache::MEMORY_BODY_BYTES)
                body.reserve(qsizetype(length));
        }
        const qsizetype before = body.size();
        body.resize(before + qsizetype(available));
        const qint64 got = reply->read(body.data() + before, available);
        body.resize(before + qsizetype(std::max<qint64>(got, 0)));
        received += std::max<qint64>(got, 0);
        return got >= 0 && received <= ImageCache::MAX_FILE_BYTES;
    }
};

QByteArray format_by_magic(const QByteArray& head, qint64 size)
{
    if (size > 8 && head.startsWith("\x89\x50\x4E"))
        return "png";
    if (size > 3 && head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (size > 4 && head.startsWith("\x52\x49\x46"))
        return "webp";
    return {};
}

// Formats recognised by content when the first bytes name none of the above.
bool fallback_format(const QByteArray& format)
{
    return format == "gif" || format == "bmp";
}

constexpr double LANCZOS_A = 3.0;

double lanczos(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= LANCZOS_A)
        return 0.0;
    const double px = M_PI * x;
    return LANCZOS_A * std::sin(px) * std::sin(px / LANCZOS_A) / (px * px);
}

// Filter taps of one axis: for each target position a run of source
// positions starting at start[i], with `stride` weights that sum to 1. Taps
// beyond the edge fold onto the edge pixel.
struct Taps {
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;
    int stride = 0;
};

Taps make_taps(int source, int target)
{
    Taps taps;
    const double scale = double(source) / target;
    const double filter_scale = std::max(scale, 1.0);
    const double support = LANCZOS_A * filter_scale;
    taps.stride = int(std::ceil(support)) * 2 + 2;
    taps.start.resize(target);
    taps.count.resize(target);
    taps.weights.assign(size_t(target) * taps.stride, 0.0f);
    std::vector<double> row(taps.stride);
    for (int i = 0; i < target; ++i) {
        const double center = (i + 0.5) * scale;
        const int first = int(std::floor(center - support));
        const int last = int(std::ceil(center + support));
        const int lo = std::clamp(first, 0, source - 1);
        const int hi = std::clamp(last, 0, source - 1);
        std::fill(row.begin(), row.end(), 0.0);
        double sum = 0.0;
        for (int j = first; j <= last; ++j) {
            const double w = lanczos((j + 0.5 - center) / filter_scale);
            if (w == 0.0)
                continue;
            row[size_t(std::clamp(j, 0, source - 1) - lo)] += w;
            sum += w;
        }
        // Trim zero weights at both ends so the inner loops stay short.
        int begin = 0;
        int end = hi - lo + 1;
        while (begin < end - 1 && row[size_t(begin)] == 0.0)
            ++begin;
        while (end > begin + 1 && row[size_t(end - 1)] == 0.0)
            --end;
        taps.start[size_t(i)] = lo + begin;
        taps.count[size_t(i)] = end - begin;
        float* out = &taps.weights[size_t(i) * taps.stride];
        for (int k = begin; k < end; ++k)
            out[k - begin] = float(sum != 0.0 ? row[size_t(k)] / sum : 0.0);
    }
    return taps;
}

inline uchar to_byte(float value, int max)
{
    const int v = int(value + 0.5f);
    return uchar(std::clamp(v, 0, max));
}

// One premultiplied pixel as four floats, summed with plain vector arithmetic
// so that the compiler keeps all four channels in one register.
#if defined(__GNUC__) || defined(__clang__)
typedef float Lanes __attribute__((vector_size(16)));
#else
struct Lanes {
    float v[4];
    float operator[](int i) const { return v[i]; }
    Lanes operator*(float w) const { return {v[0] * w, v[1] * w, v[2] * w, v[3] * w}; }
    Lanes& operator+=(const Lanes& o)
    {
        for (int i = 0; i < 4; ++i)
            v[i] += o.v[i];
        return *this;
    }
};
#endif

inline Lanes to_lanes(QRgb p)
{
    return Lanes{float(p & 0xff), float((p >> 8) & 0xff), float((p >> 16) & 0xff), float(p >> 24)};
}

}  // namespace

QString ImageCache::CACHE_SUBDIR()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cache/covers");
}

ImageCache::HeldImage::~HeldImage()
{
    if (pool && image.isDetached() && image.sizeInBytes() >= RELEASE_ON_POOL_BYTES)
        pool->start([doomed = std::move(image)]() mutable { doomed = QImage(); });
}

ImageCache::ImageCache(QString folder, QObject* parent) : ImageCache(std::move(folder), Timing(), parent) {}

ImageCache::ImageCache(QString folder, Timing timing, QObject* parent)
    : QObject(parent), _folder(folder.isEmpty() ? CACHE_SUBDIR() : std::move(folder)), _timing(timing)
{
    QDir().mkpath(_folder);
    _memory.setMaxCost(MEMORY_LIMIT);
    _scaled.setMaxCost(SCALED_LIMIT);
    _pool.setMaxThreadCount(DECODE_THREADS);
}

ImageCache::~ImageCache()
{
    // Downloads still running stop without settling: nobody is left to tell.
    // Decodes not yet begun are dropped; those running end before the
    // object does, and what they post back dies with it.
    _closing = true;
    _pool.clear();
    _memory.clear();
    _pool.waitForDone();
    const QList<QPointer<QNetworkReply>> replies = _replies.values();
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (reply)
            reply->abort();
    }
}

QString ImageCache::cache_path(const QString& url) const
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return _folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".img");
}

QString ImageCache::_part_path(const QString& url) const
{
    return cache_path(url) + QStringLiteral(".part");
}

QImage ImageCache::get_cached(const QString& url)
{
    if (url.isEmpty() || _failed.contains(url))
        return {};
    if (const HeldImage* found = _memory.object(url))
        return found->image;
    QImage image = decode_file(cache_path(url));
    _remember(url, image);
    return image;
}

QImage ImageCache::cached(const QString& url)
{
    if (url.isEmpty() || _failed.contains(url))
        return {};
    const HeldImage* found = _memory.object(url);
    return found ? found->image : QImage();
}

void ImageCache::set_memory_limit(qint64 bytes)
{
    _memory.setMaxCost(qsizetype(std::max<qint64>(0, bytes)));
}

void ImageCache::_remember(const QString& url, const QImage& image)
{
    if (image.isNull())
        return;
    // An image larger than the whole limit is simply not kept.
    _memory.insert(url, new HeldImage(image, &_pool), qsizetype(std::max<qint64>(1, image.sizeInBytes())));
}

void ImageCache::wait_for_workers()
{
    while (_in_pool > 0) {
        _pool.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void ImageCache::_on_pool(std::function<QImage()> work, std::function<void(const QImage&)> done)
{
    ++_in_pool;
    // The worker sees values only; `this` serves as the address to post the
    // result to, and the destructor waits for the pool before it goes.
    _pool.start([this, work = std::move(work), done = std::move(done)]() mutable {
        QImage image = work();
        QMetaObject::invokeMethod(
            this,
            [this, image = std::move(image), done = std::move(done)]() {
                --_in_pool;
                if (!_closing)
                    done(image);
            },
            Qt::QueuedConnection);
    });
}

void ImageCache::_decode_later(const QString& url, bool after_download)
{
    const QString path = cache_path(url);
    _on_pool([path] { return decode_file(path); },
             [this, url, after_download](const QImage& image) {
                 if (after_download)
                     _settle(url, image);
                 else
                     _take_disk_image(url, image);
             });
}

void ImageCache::_store_later(const QString& url, QByteArray body)
{
    const QString part = _part_path(url);
    const QString path = cache_path(url);
    _on_pool(
        [body = std::move(body), part, path] {
            // The finished file replaces the old one only once it is whole,
            // so a half-written body is never taken for a cover.
            QFile file(part);
            const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && file.write(body) == body.size() && file.flush();
            file.close();
            QFile::remove(path);
            if (!written || !QFile::rename(part, path)) {
                QFile::remove(part);
                return QImage();
            }
            return decode_file(path);
        },
        [this, url](const QImage& image) { _settle(url, image); });
}

void ImageCache::_take_disk_image(const QString& url, const QImage& image)
{
    if (!_pending.contains(url))
        return;
    if (image.isNull()) {
        // A file that no longer decodes is fetched afresh; the waiters stay.
        _queue.append(url);
        _pump();
        return;
    }
    _remember(url, image);
    const QList<Waiter> waiters = _pending.take(url);
    QPointer<ImageCache> self(this);
    for (const Waiter& waiter : waiters) {
        if (waiter.owner && waiter.callback)
            waiter.callback(url, image);
        if (!self)
            return;
    }
}

void ImageCache::request(const QString& url, QObject* owner, Callback callback)
{
    if (url.isEmpty())
        return;
    Waiter waiter{QPointer<QObject>(owner ? owner : this), std::move(callback)};
    const auto deliver = [&](const QImage& image) {
        if (waiter.owner && waiter.callback)
            waiter.callback(url, image);
    };
    if (const HeldImage* found = _memory.object(url)) {
        const QImage image = found->image;
        deliver(image);
        return;
    }
    if (_failed.contains(url)) {
        deliver(QImage());
        return;
    }
    const auto pending = _pending.find(url);
    if (pending != _pending.end()) {
        pending->append(std::move(waiter));
        return;
    }
    _pending.insert(url, {std::move(waiter)});
    if (QFileInfo::exists(cache_path(url))) {
        _decode_later(url, false);
        return;
    }
    _queue.append(url);
    _pump();
}

QString ImageCache::_scaled_key(const QString& url, QSize size)
{
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) + QLatin1Char(' ')
           + url;
}

QImage ImageCache::cached_scaled(const QString& url, QSize size)
{
    if (url.isEmpty() || _failed.contains(url))
        return {};
    const QImage* found = _scaled.object(_scaled_key(url, size));
    return found ? *found : QImage();
}

void ImageCache::request_scaled(const QString& url, QSize size, QObject* owner, Callback callback)
{
    if (url.isEmpty() || !callback)
        return;
    const QPointer<QObject> keeper(owner ? owner : this);
    request(url, keeper.data(), [this, size, keeper, callback](const QString& got, const QImage& image) {
        if (image.isNull() || size.isEmpty()) {
            callback(got, image.isNull() ? QImage() : image);
            return;
        }
        _on_pool([image, size] { return cover_crop(image, size); },
                 [this, keeper, callback, got, size](const QImage& scaled) {
                     if (!scaled.isNull())
                         _scaled.insert(_scaled_key(got, size), new QImage(scaled),
                                        qsizetype(std::max<qint64>(1, scaled.sizeInBytes())));
                     if (keeper)
                         callback(got, scaled);
                 });
    });
}

void ImageCache::prefetch(const QString& url)
{
    request(url, this, [](const QString&, const QImage&) {});
}

void ImageCache::clear_memory()
{
    _memory.clear();
    _scaled.clear();
}

void ImageCache::clear_disk()
{
    QDir dir(_folder);
    if (!dir.exists() || !dir.isReadable())
        return;
    // Files of downloads still running become the fresh cache files.
    QSet<QString> running;
    for (auto it = _replies.constBegin(); it != _replies.constEnd(); ++it)
        running.insert(QFileInfo(_part_path(it.key())).fileName());
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!running.contains(name))
            dir.remove(name);
    }
    _memory.clear();
    _scaled.clear();
}

void ImageCache::_pump()
{
    QPointer<ImageCache> self(this);
    while (self && !_closing && _active < MAX_CONCURRENT && !_queue.isEmpty()) {
        const QString url = _queue.takeFirst();
        if (!_pending.contains(url))
            continue;
        ++_active;
        // Runs on its own; a download that cannot start settles before this returns.
        _download(url);
    }
}

QCoro::Task<> ImageCache::_download(QString url)
{
    QPointer<ImageCache> self(this);
    QDir().mkpath(_folder);

    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    QNetworkAccessManager* manager = Http::network();
    auto transfer = std::make_shared<Transfer>();
    const QString part = _part_path(url);
    transfer->file.setFileName(part);
    // Addresses come from server answers: only web addresses are fetched.
    if (!manager || !address.isValid() || (scheme != u"http" && scheme != u"https")
        || !QFileInfo(_folder).isWritable()) {
        _release_slot();
        _settle(url, {});
        co_return;
    }

    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", _user_agent.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(Http::MAX_REDIRECTS);
    ReplyPtr reply(manager->get(request));
    if (!reply) {
        _release_slot();
        _settle(url, {});
        co_return;
    }
    QNetworkReply* raw = reply.get();
    // Bounded, so the cap below holds however fast the server sends.
    raw->setReadBufferSize(Http::READ_BUFFER_BYTES);
    _replies.insert(url, raw);

    // Both timers belong to the reply, so a late tick never outlives it.
    auto* overall = new QTimer(raw);
    overall->setSingleShot(true);
    overall->setInterval(std::max(1, int(_timing.timeout * 1000.0)));
    auto* stall = new QTimer(raw);
    stall->setSingleShot(true);
    stall->setInterval(std::max(1, int(_timing.stall_seconds * 1000.0)));
    connect(overall, &QTimer::timeout, raw, [transfer, raw]() {
        transfer->timed_out = true;
        raw->abort();
    });
    connect(stall, &QTimer::timeout, raw, [transfer, raw]() {
        transfer->stalled = true;
        raw->abort();
    });
    // Before the first byte only the overall limit applies.
    connect(raw, &QNetworkReply::readyRead, raw, [transfer, raw, stall]() {
        if (transfer->write_failed || raw->bytesAvailable() <= 0)
            return;
        stall->start();
        if (!transfer->take_from(raw)) {
            transfer->write_failed = true;
            raw->abort();
        }
    });
    overall->start();

    co_await raw;

    if (!self || self->_closing) {
        transfer->file.close();
        transfer->file.remove();
        co_return;
    }
    _replies.remove(url);
    overall->stop();
    stall->stop();

    if (raw->isOpen() && !transfer->write_failed && !transfer->take_from(raw))
        transfer->write_failed = true;
    const bool in_memory = !transfer->file.isOpen();
    const bool ok = !transfer->stalled && !transfer->timed_out && !transfer->write_failed
                    && Http::outcome_of(raw) == Http::Outcome::Success
                    && (in_memory || transfer->file.flush());
    transfer->file.close();
    if (in_memory) {
        _release_slot();
        if (!ok || transfer->body.isEmpty()) {
            // Settling starts the next download itself.
            _settle(url, {});
            co_return;
        }
        _store_later(url, std::exchange(transfer->body, {}));
        _pump();
        co_return;
    }

    bool kept = false;
    if (ok) {
        // The finished file replaces the old one only now, so a half-written
        // body is never taken for a cover.
        const QString path = cache_path(url);
        QFile::remove(path);
        kept = QFile::rename(part, path);
    }
    QFile::remove(part);
    // The transfer is over: its slot goes to the next address while this
    // file is decoded on the pool.
    _release_slot();
    if (!kept) {
        _settle(url, {});
        co_return;
    }
    _decode_later(url, true);
    _pump();
}

void ImageCache::_release_slot()
{
    _active = std::max(0, _active - 1);
}

void ImageCache::_settle(const QString& url, const QImage& image)
{
    const QList<Waiter> waiters = _pending.take(url);
    if (image.isNull()) {
        _failed.insert(url);
        QFile::remove(cache_path(url));
    } else {
        _remember(url, image);
    }
    // Any callback may take the cache down with it.
    QPointer<ImageCache> self(this);
    for (const Waiter& waiter : waiters) {
        if (waiter.owner && waiter.callback)
            waiter.callback(url, image);
        if (!self)
            return;
    }
    if (image.isNull())
        Q_EMIT failed(url);
    else
        Q_EMIT loaded(url, image);
    if (!self)
        return;
    _pump();
}

QSize ImageCache::fitted_size(QSize size)
{
    const int width = size.width();
    const int height = size.height();
    if (width <= MAX_SIDE && height <= MAX_SIDE)
        return size;
    // Integer arithmetic truncates the exact product, with no rounding slip.
    const qint64 longest = std::max(width, height);
    const int new_width = std::max<qint64>(1, qint64(width) * MAX_SIDE / longest);
    const int new_height = std::max<qint64>(1, qint64(height) * MAX_SIDE / longest);
    return {new_width, new_height};
}

QImage ImageCache::cover_crop(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    // The largest centred part with the target's shape, then one resampling.
    const qint64 width = image.width();
    const qint64 height = image.height();
    QRect part(0, 0, int(width), int(height));
    if (width * size.height() > height * size.width()) {
        const int kept = std::max<int>(1, int(height * size.width() / size.height()));
        part = QRect(int((width - kept) / 2), 0, kept, int(height));
    } else if (width * size.height() < height * size.width()) {
        const int kept = std::max<int>(1, int(width * size.height() / size.width()));
        part = QRect(0, int((height - kept) / 2), int(width), kept);
    }
    const QImage source = part == image.rect() ? image : image.copy(part);
    if (source.size() == size)
        return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return lanczos_scale(source, size.width(), size.height());
}

QImage ImageCache::decode_file(const QString& path)
{
    // A cache entry is read whole and bounded: never through a link, never a
    // FIFO or a device that would hold the reader.
    SafeFile::Read read = SafeFile::read(path, MAX_FILE_BYTES);
    if (!read.ok())
        return {};
    const qint64 size = read.data.size();
    if (size <= 0)
        return {};
    QBuffer file(&read.data);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray format = format_by_magic(file.peek(16), size);
    if (format.isEmpty()) {
        format = QImageReader::imageFormat(&file);
        if (!fallback_format(format))
            return {};
    }
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The header's size first: a tiny file can announce a giant picture.
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.isEmpty() || announced.width() > DECODE_MAX_SIDE
        || announced.height() > DECODE_MAX_SIDE
        || qint64(announced.width()) * announced.height() > DECODE_MAX_PIXELS)
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    if (image.width() > DECODE_MAX_SIDE || image.height() > DECODE_MAX_SIDE)
        return {};
    // Premultiplied ARGB is what widgets paint fastest; converted in place,
    // so a large picture is not held twice.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const QSize target = fitted_size(image.size());
    if (target != image.size())
        image = lanczos_scale(image, target.width(), target.height());
    return image;
}

QImage ImageCache::lanczos_scale(const QImage& image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return {};
    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int src_width = source.width();
    const int src_height = source.height();
    if (src_width == width && src_height == height)
        return source;

    const Taps across = make_taps(src_width, width);
    const Taps down = make_taps(src_height, height);

    // Horizontal pass into rows of four-channel pixels (B, G, R, A by shift).
    // Four target pixels are summed side by side so that the additions do not
    // wait on each other; the source line is padded with zeros so that the
    // padded (zero) weights may read past its end.
    std::vector<Lanes> middle(size_t(src_height) * width);
    std::vector<Lanes> line(size_t(src_width) + across.stride, Lanes{0, 0, 0, 0});
    int group_taps[4];
    for (int y = 0; y < src_height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < src_width; ++x)
            line[size_t(x)] = to_lanes(pixels[x]);
        Lanes* row = &middle[size_t(y) * width];
        for (int x = 0; x < width; x += 4) {
            const int group = std::min(4, width - x);
            int most = 0;
            for (int g = 0; g < 4; ++g) {
                group_taps[g] = g < group ? across.count[size_t(x + g)] : 0;
                most = std::max(most, group_taps[g]);
            }
            const int x1 = x + std::min(1, group - 1);
            const int x2 = x + std::min(2, group - 1);
            const int x3 = x + std::min(3, group - 1);
            const Lanes* in0 = &line[size_t(across.start[size_t(x)])];
            const Lanes* in1 = &line[size_t(across.start[size_t(x1)])];
            const Lanes* in2 = &line[size_t(across.start[size_t(x2)])];
            const Lanes* in3 = &line[size_t(across.start[size_t(x3)])];
            const float* w0 = &across.weights[size_t(x) * across.stride];
            const float* w1 = &across.weights[size_t(x1) * across.stride];
            const float* w2 = &across.weights[size_t(x2) * across.stride];
            const float* w3 = &across.weights[size_t(x3) * across.stride];
            Lanes a0{0, 0, 0, 0}, a1{0, 0, 0, 0}, a2{0, 0, 0, 0}, a3{0, 0, 0, 0};
            for (int k = 0; k < most; ++k) {
                a0 += in0[k] * w0[k];
                a1 += in1[k] * w1[k];
                a2 += in2[k] * w2[k];
                a3 += in3[k] * w3[k];
            }
            row[x] = a0;
            if (group > 1)
                row[x + 1] = a1;
            if (group > 2)
                row[x + 2] = a2;
            if (group > 3)
                row[x + 3] = a3;
        }
    }

    // Vertical pass, whole rows at a time; the negative lobes can overshoot,
    // so each channel is clamped, colours to no more than alpha.
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return {};
    std::vector<Lanes> sum(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), Lanes{0, 0, 0, 0});
        const float* w = &down.weights[size_t(y) * down.stride];
        for (int k = 0, n = down.count[size_t(y)]; k < n; ++k) {
            const float weight = w[k];
            const Lanes* row = &middle[size_t(down.start[size_t(y)] + k) * width];
            for (int x = 0; x < width; ++x)
                sum[size_t(x)] += row[x] * weight;
        }
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Lanes& s = sum[size_t(x)];
            const uchar a = to_byte(s[3], 255);
            const uchar r = to_byte(s[2], a);
            const uchar g = to_byte(s[1], a);
            const uchar b = to_byte(s[0], a);
            out[x] = (QRgb(a) << 24) | (QRgb(r) << 16) | (QRgb(g) << 8) | QRgb(b);
        }
    }
    return result;
}
