/*
 * Drives one audio output for a map preview and reports each change through signals. play_url()
 * stops the current output and starts a new request under a raised _generation, which _fail()
 * compares so that a late failure of an earlier request changes nothing. The output may be null,
 * as the one-argument constructor leaves it, so the controls test it before use.
 */
#include "audio/preview_player.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include "storage/download_manager.h"

struct PreviewPlayer::Download {
    QString url;
};

QString PreviewPlayer::CACHE_SUBDIR()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cache/preview");
}

PreviewPlayer::PreviewPlayer(QObject* parent) : PreviewPlayer({}, nullptr, Timing(), parent) {}

PreviewPlayer::PreviewPlayer(QString folder, std::unique_ptr<AudioOutput> output, QObject* parent)
    : PreviewPlayer(std::move(folder), std::move(output), Timing(), parent)
{
}

PreviewPlayer::PreviewPlayer(QString folder, std::unique_ptr<AudioOutput> output, Timing timing, QObject* parent)
    : QObject(parent),
      _folder(folder.isEmpty() ? CACHE_SUBDIR() : std::move(folder)),
      _output(std::move(output)),
      _timing(timing),
      _user_agent(QString::fromLatin1(DownloadManager::USER_AGENT))
{
    // Creates missing parent folders too, and does nothing when the folder is already there.
    QDir().mkpath(_folder);
}

PreviewPlayer::~PreviewPlayer() = default;

bool PreviewPlayer::is_playing() const { return _output && _output->is_playing(); }

bool PreviewPlayer::is_paused() const
{
    // Pause is inferred, not stored: a loaded output standing at 0.0 counts as stopped, not
    // paused.
    return _output && _output->is_loaded() && !_output->is_playing() && _output->position() > 0.0;
}

double PreviewPlayer::position() const { return _output && _output->is_loaded() ? _output->position() : 0.0; }

QString PreviewPlayer::cache_path(const QString& url) const
{
    // The digest gives names of one length without the slashes or question marks of a URL, and the
    // same URL maps to the same file.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return _folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".mp3");
}

QCoro::Task<> PreviewPlayer::play_url(QString url)
{
    if (url.isEmpty()) {
        _error = QStringLiteral("У этой карты нет превью");
        Q_EMIT failed(_error);
        Q_EMIT state_changed();
        co_return;
    }
    // Asking again for the preview already loaded continues it instead of starting over.
    if (url == _url && _output && _output->is_loaded() && _loaded_url == url) {
        resume();
        co_return;
    }
    stop();
    _url = url;
    _error.clear();
    _loading = true;
    ++_generation;
    Q_EMIT state_changed();
    _fail(_generation, QStringLiteral("Не удалось скачать превью"));
    co_return;
}

void PreviewPlayer::_fail(quint64 generation, const QString& message)
{
    // A failure carrying generation 3 is dropped once generation 4 has begun, so it can't
    // overwrite the newer request's state.
    if (generation != _generation)
        return;
    _loading = false;
    _error = message;
    Q_EMIT failed(message);
    Q_EMIT state_changed();
}

void PreviewPlayer::resume()
{
    if (!_output || !_output->is_loaded()) {
        if (!_url.isEmpty())
            play_url(_url);
        return;
    }
    if (_output->is_playing())
        return;
    // At the very end, playing on would finish at once, so it starts over. A length of 0.0 skips
    // this.
    if (_length > 0.0 && _output->position() >= _length - END_MARGIN)
        _output->seek(0.0);
    _output->play();
    Q_EMIT state_changed();
}

void PreviewPlayer::pause()
{
    if (!is_playing())
        return;
    _output->pause();
    Q_EMIT state_changed();
}

void PreviewPlayer::toggle_pause()
{
    if (is_paused())
        _output->play();
    else if (is_playing())
        _output->pause();
    else
        resume();
    Q_EMIT state_changed();
}

void PreviewPlayer::seek(double seconds)
{
    if (!_output || !_output->is_loaded())
        return;
    // The inner max keeps the upper bound from falling below 0.0, which std::clamp does not allow;
    // with a length of 0.0 every seek lands at the start.
    const double target = std::clamp(seconds, 0.0, std::max(0.0, _length - SEEK_END_MARGIN));
    _output->seek(target);
    Q_EMIT progress_changed(position(), _length);
}

double PreviewPlayer::clamp_volume_db(double value)
{
    // NaN would pass through std::clamp unchanged, since its comparisons are false.
    if (!std::isfinite(value))
        return 0.0;
    return std::clamp(value, VOLUME_DB_MIN, VOLUME_DB_MAX);
}

// Decibels to a linear amplitude factor: 20 dB is a factor of ten, and a non-finite value becomes
// 0 dB, a gain of 1.0.
double PreviewPlayer::gain_for_db(double value) { return std::pow(10.0, clamp_volume_db(value) / 20.0); }

void PreviewPlayer::set_volume_db(double value)
{
    _volume_db = clamp_volume_db(value);
    if (_output)
        _output->set_gain(gain_for_db(_volume_db));
}

void PreviewPlayer::stop()
{
    if (_output && _output->is_loaded())
        _output->stop();
    Q_EMIT state_changed();
}

void PreviewPlayer::reset()
{
    stop();
    // Makes failures still on their way for the old request stale.
    ++_generation;
    _url.clear();
    _loading = false;
    _length = 0.0;
    _error.clear();
    Q_EMIT state_changed();
}

void PreviewPlayer::clear_cache()
{
    QDir dir(_folder);
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
}

void PreviewPlayer::_on_finished() { Q_EMIT state_changed(); }

void PreviewPlayer::_update_progress_clock() {}

void PreviewPlayer::_frame() {}
