/*
 * Fetches a preview by URL into a disk cache, decodes it in pieces and plays it through one output
 * at a time. play_url() is a coroutine: it takes the cached file or awaits _fetch(), decodes the
 * opening, hands the shared buffer to the output and leaves the rest to slices run by
 * _decode_timer. _generation marks the latest request, so a load that wakes up after a newer one
 * or after reset() gives up. _url is the address asked for and _loaded_url the one loaded into the
 * output; _has_current() tells whether they agree.
 */
#include "preview/preview_player.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include "net/http.h"
#include "files/safe_file.h"
#include "preview/mp3_decoder.h"
#include "preview/silent_audio_output.h"
#include "preview/sink_audio_output.h"
#include "net/user_agent.h"
#include "net/transfer.h"
#include "net/frame_clock.h"

namespace {

constexpr auto PART_SUFFIX = ".part";

// Without a default device the player still works: the silent output keeps time without sound.
std::unique_ptr<AudioOutput> default_output()
{
    QAudioDevice device = SinkAudioOutput::default_device();
    if (!device.isNull())
        return std::make_unique<SinkAudioOutput>(std::move(device));
    return std::make_unique<SilentAudioOutput>();
}

}  // namespace

// The one download in flight.
struct PreviewPlayer::Download {
    // Guarded because the frame of _fetch() owns the transfer, not the player.
    QPointer<Transfer> transfer;
};

QString PreviewPlayer::CACHE_SUBDIR()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cache/preview");
}

QString PreviewPlayer::no_preview_message() { return QStringLiteral("У этой карты нет превью"); }
QString PreviewPlayer::empty_file_message() { return QStringLiteral("Файл превью пуст"); }
QString PreviewPlayer::not_mp3_message()
{
    return QStringLiteral("Формат превью не распознан (mp3 повреждён или это не аудио)");
}
QString PreviewPlayer::too_large_message() { return QStringLiteral("Файл превью слишком большой"); }
QString PreviewPlayer::too_long_message() { return QStringLiteral("Превью слишком длинное"); }
QString PreviewPlayer::no_device_message() { return QStringLiteral("Нет устройства вывода звука"); }

PreviewPlayer::PreviewPlayer(QObject* parent) : PreviewPlayer({}, nullptr, Timing(), parent) {}

PreviewPlayer::PreviewPlayer(QString folder, std::unique_ptr<AudioOutput> output, QObject* parent)
    : PreviewPlayer(std::move(folder), std::move(output), Timing(), parent)
{
}

// The other constructors end up here. An empty folder selects CACHE_SUBDIR(), a null output
// default_output().
PreviewPlayer::PreviewPlayer(QString folder, std::unique_ptr<AudioOutput> output, Timing timing, QObject* parent)
    : QObject(parent),
      _folder(folder.isEmpty() ? CACHE_SUBDIR() : std::move(folder)),
      _timing(timing),
      _user_agent(QString::fromLatin1(Net::USER_AGENT))
{
    QDir().mkpath(_folder);
    _remove_leftovers();
    _decode_timer.setSingleShot(true);
    connect(&_decode_timer, &QTimer::timeout, this, &PreviewPlayer::_decode_slice);
    _attach_output(output ? std::move(output) : default_output());
}

PreviewPlayer::~PreviewPlayer()
{
    _cancel_download();
}

void PreviewPlayer::_attach_output(std::unique_ptr<AudioOutput> output)
{
    // A replaced output must not report any more: a late finished() would stop its successor.
    if (_output)
        _output->disconnect(this);
    _output = std::move(output);
    _output->set_gain(gain_for_db(_volume_db));
    connect(_output.get(), &AudioOutput::finished, this, &PreviewPlayer::_on_finished);
    connect(_output.get(), &AudioOutput::error, this, &PreviewPlayer::_on_output_error);
    // The rest is decoded once the device has taken the first samples: slices
    // run before that would hold back the sink's first pull.
    connect(_output.get(), &AudioOutput::samples_started, this, [this] {
        // Starting the timer again at 0 also replaces the fallback delay set in play_url().
        // Without a stream everything is decoded already.
        if (_stream)
            _decode_timer.start(0);
    });
}

bool PreviewPlayer::_has_current() const
{
    // During a load _url already names the new preview while the output may still hold the
    // previous one, so both addresses must match.
    return !_url.isEmpty() && _loaded_url == _url && _output->is_loaded();
}

bool PreviewPlayer::is_playing() const { return _output->is_playing(); }

bool PreviewPlayer::is_paused() const
{
    if (!_has_current() || _output->is_playing())
        return false;
    // Position 0 counts as stopped and the last END_MARGIN as played out, so toggle_pause() sends
    // both cases to resume().
    const double at = _output->position();
    return at > 0.0 && at < _length - END_MARGIN;
}

double PreviewPlayer::position() const { return _has_current() ? _output->position() : 0.0; }

QString PreviewPlayer::cache_path(const QString& url) const
{
    // The digest gives a URL of any length a name of 64 hex digits, free of characters a file name
    // cannot hold.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return _folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".mp3");
}

QString PreviewPlayer::_part_path(const QString& url, quint64 generation) const
{
    // The generation keeps a cancelled download that is still winding down apart from a new one
    // for the same URL: generation 7 writes to the cache name plus .7.part.
    return cache_path(url) + QLatin1Char('.') + QString::number(generation) + QLatin1String(PART_SUFFIX);
}

void PreviewPlayer::_remove_leftovers()
{
    // Pieces of downloads that a closed run never finished.
    QDir dir(_folder);
    for (const QString& name : dir.entryList({QStringLiteral("*") + QLatin1String(PART_SUFFIX)}, QDir::Files))
        dir.remove(name);
}

// The address is taken by value because the coroutine outlives the call and needs its own copy
// after a suspension.
QCoro::Task<> PreviewPlayer::play_url(QString url)
{
    // An empty address is only reported; a preview already loaded stays as it is.
    if (url.isEmpty()) {
        _error = no_preview_message();
        Q_EMIT failed(_error);
        Q_EMIT state_changed();
        co_return;
    }
    // The same address while it loads: that load goes on, nothing starts twice.
    if (url == _url && _loading)
        co_return;
    if (url == _url && _has_current()) {
        resume();
        co_return;
    }
    stop();
    _cancel_download();
    _drop_stream();
    // From here on an older load still waiting finds its generation outdated and returns without
    // reporting.
    const quint64 generation = ++_generation;
    _url = url;
    _error.clear();
    _length = 0.0;
    _loading = true;
    Q_EMIT state_changed();

    QPointer<PreviewPlayer> self(this);
    const QString path = cache_path(url);
    // Only a plain file is a cached preview: a link or a FIFO in its place
    // goes, and the preview is fetched anew.
    if (const QFileInfo entry(path); entry.isSymLink() || (entry.exists() && !entry.isFile()))
        QFile::remove(path);
    const QFileInfo cached(path);
    // An empty file counts as no entry and is fetched again.
    if (!cached.exists() || cached.size() <= 0) {
        const FetchResult fetched = co_await _fetch(url, _part_path(url, generation));
        // self is tested first, since _generation cannot be read once the player is gone.
        if (!self || generation != _generation)
            co_return;
        if (!fetched.ok) {
            _fail(generation, fetched.error.isEmpty() ? QStringLiteral("Не удалось скачать превью") : fetched.error);
            co_return;
        }
    }

    // A cache entry is read bounded and only as a plain file.
    SafeFile::Read read = SafeFile::read(path, MAX_FILE_BYTES);
    // An entry over the limit is removed, so the next play fetches it anew instead of meeting the
    // same file.
    if (read.status == SafeFile::Status::TooLarge) {
        QFile::remove(path);
        _fail(generation, too_large_message());
        co_return;
    }
    if (read.status == SafeFile::Status::NotRegular)
        QFile::remove(path);
    if (!read.ok() || read.data.isEmpty()) {
        _fail(generation, empty_file_message());
        co_return;
    }

    // The first second is decoded now, the rest while it plays.
    auto stream = std::make_shared<Mp3Decoder::Stream>(std::move(read.data), MAX_DECODED_BYTES);
    // 1e9 seconds is a target no preview reaches, so decode_more() then runs to the end of the
    // stream in one go.
    stream->decode_more(_output->needs_whole_preview() ? 1e9 : FIRST_DECODE_SECONDS);
    const std::shared_ptr<PcmBuffer> pcm = stream->pcm();
    // The output may still hold the previous preview, so it is emptied. The file goes too, because
    // it would fail the same way on the next play.
    if (!pcm || pcm->frames() <= 0 || stream->too_large()) {
        _output->unload();
        _loaded_url.clear();
        _pcm.reset();
        QFile::remove(path);
        _fail(generation, stream->too_large() ? too_long_message() : not_mp3_message());
        co_return;
    }
    if (!_load(pcm)) {
        _fail(generation, no_device_message());
        co_return;
    }
    _loaded_url = url;
    // An unfinished stream counts with its announced length until _end_stream() corrects it: 10 s
    // announced but 9.8 s decoded gives 10 now and 9.8 later. If nothing is announced, the part
    // decoded so far has to do.
    _length = stream->done() || stream->expected_seconds() <= 0.0 ? pcm->seconds() : stream->expected_seconds();
    _output->set_gain(gain_for_db(_volume_db));
    if (!stream->done()) {
        // Set before play(), which may emit samples_started() at once; that handler does nothing
        // without a stream.
        _stream = stream;
        // Should the output never say it started, the rest follows anyway,
        // long before the first second has played.
        _decode_timer.start(DECODE_START_FALLBACK_MS);
    }
    _output->play();
    _loading = false;
    _update_progress_clock();
    Q_EMIT state_changed();
}

void PreviewPlayer::_decode_slice()
{
    if (!_stream)
        return;
    // One slice per timer event lets the event loop run in between. A stream that passes the size
    // limit this late is done as well, and what it decoded stays playable.
    _stream->decode_more(DECODE_SLICE_SECONDS);
    if (_stream->done())
        _end_stream();
    else
        _decode_timer.start(0);
}

void PreviewPlayer::_decode_until(double seconds)
{
    // Runs slices back to back without returning to the event loop: with 3 s decoded and 20 s
    // asked for, it goes on until 20 s are there or the stream ends. The timer still handles what
    // is left after that.
    while (_stream && _pcm && _pcm->seconds() < seconds && _stream->decode_more(DECODE_SLICE_SECONDS)) {
    }
    if (_stream && _stream->done())
        _end_stream();
}

void PreviewPlayer::_end_stream()
{
    _decode_timer.stop();
    // The real length replaces the announced one, but only if this stream filled the buffer now in
    // use.
    if (_stream && _pcm && _stream->pcm() == _pcm)
        _length = _pcm->seconds();
    _stream.reset();
}

void PreviewPlayer::_drop_stream()
{
    // Gives a stream up midway, leaving _length alone and the buffer incomplete. An output still
    // playing it would wait for more samples, so both callers run stop() first.
    _decode_timer.stop();
    _stream.reset();
}

bool PreviewPlayer::_load(PcmBufferPtr pcm)
{
    // Kept because _on_output_error() hands the same buffer to the replacement output.
    _pcm = pcm;
    if (_output->load(pcm))
        return true;
    // The device refused this stream: keep time without sound rather than fail.
    if (!qobject_cast<SilentAudioOutput*>(_output.get())) {
        // The replacement stays for later previews too, as default_output() is asked only in the
        // constructor.
        _attach_output(std::make_unique<SilentAudioOutput>());
        if (_output->load(pcm))
            return true;
    }
    _pcm.reset();
    _loaded_url.clear();
    return false;
}

Transfer::Params PreviewPlayer::transfer_params(const Timing& timing, const QString& user_agent)
{
    // A preview is a few hundred KB: nobody waits longer for one to start,
    // however slowly its bytes still come.
    constexpr Net::Seconds WHOLE_TRANSFER_BOUND{90.0};
    Transfer::Params p;
    p.user_agent = user_agent;
    p.whole_limit = Net::Seconds(timing.timeout);
    p.whole_stall = Net::Seconds(timing.stall_seconds);
    p.no_data = Net::Seconds(0);
    p.start_failed = QStringLiteral("Не удалось начать загрузку превью");
    p.status_text = QStringLiteral("Сервер ответил %1");
    p.nothing_text = QStringLiteral("Превью не скачалось");
    p.empty_is_failure = true;
    p.probe = false;
    p.first_piece = CHUNK;
    p.piece_max = CHUNK_MAX;
    p.piece_floor = CHUNK_MIN;
    p.range_stall = Net::Seconds(timing.stall_seconds);
    p.retry_pause = Net::Seconds(timing.retry_pause);
    // A maximum equal to the pause itself leaves the pause no room to grow.
    p.retry_pause_max = Net::Seconds(timing.retry_pause);
    p.refusal_is_fatal = false;
    // A range is never cut while it brings bytes; the time one was allowed
    // bounds the time without any.
    p.no_progress = Net::Seconds(timing.range_timeout);
    p.progress_bytes = CHUNK_MIN;
    p.deadline = WHOLE_TRANSFER_BOUND;
    // The same limit bounds the read in play_url(), so a file accepted here is not refused there
    // for its size.
    p.max_bytes = MAX_FILE_BYTES;
    p.piece_not_sent = QStringLiteral("запрос фрагмента не отправлен");
    p.piece_stalled = QStringLiteral("таймаут фрагмента");
    p.piece_transport = QStringLiteral("фрагмент не получен");
    p.piece_empty = QStringLiteral("фрагмент не получен");
    p.piece_create = QStringLiteral("нет доступа к кэшу превью");
    p.piece_open = QStringLiteral("нет доступа к кэшу превью");
    p.no_reason = QString();
    p.stuck_text = QStringLiteral("Превью не докачалось: {reason}");
    p.no_success_text = p.stuck_text;
    p.too_large_text = QStringLiteral("Файл превью слишком большой (больше {max})");
    return p;
}

QCoro::Task<PreviewPlayer::FetchResult> PreviewPlayer::_fetch(QString url, QString part)
{
    // The transfer belongs to this frame, not to the player: it must outlive
    // the player's end until its request has wound down.
    std::unique_ptr<Transfer, Http::LaterDeleter> transfer(
        new Transfer(url, part, transfer_params(_timing, _user_agent)));
    auto download = std::make_shared<Download>();
    download->transfer = transfer.get();
    _download = download;

    QPointer<PreviewPlayer> self(this);
    const Transfer::Result outcome = co_await transfer->run();
    // A newer play_url() may have recorded its own download during the wait; that one must stay.
    if (self && _download == download)
        _download.reset();
    FetchResult result;
    // A transfer that was cancelled must not publish its file even if it completed, and
    // cache_path() needs a living player.
    if (outcome.ok() && !transfer->cancelled() && self) {
        // Complete: only now does the file take the name a later play finds.
        const QString path = cache_path(url);
        // QFile::rename() does not overwrite, so an existing entry has to go first.
        QFile::remove(path);
        if (QFile::rename(part, path)) {
            result.ok = true;
            co_return result;
        }
        result.error = QStringLiteral("нет доступа к кэшу превью");
    } else {
        result.error = outcome.error;
    }
    // Reached after a failure, a cancellation or a refused rename; a later attempt uses another
    // part name and would not pick this one up.
    QFile::remove(part);
    co_return result;
}

void PreviewPlayer::_cancel_download()
{
    if (!_download)
        return;
    if (_download->transfer)
        _download->transfer->cancel();
    _download.reset();
}

void PreviewPlayer::_fail(quint64 generation, const QString& message)
{
    // A failure of an outdated load must not touch the state of the newer one.
    if (generation != _generation)
        return;
    // Cleared before failed() goes out: play_url() would otherwise turn away a slot that retries
    // the same address.
    _loading = false;
    _error = message;
    Q_EMIT failed(message);
    Q_EMIT state_changed();
}

void PreviewPlayer::resume()
{
    // A preview that is not loaded starts through play_url(), which returns at once if that
    // address is loading already.
    if (!_has_current()) {
        if (!_url.isEmpty())
            play_url(_url);
        return;
    }
    if (_output->is_playing())
        return;
    // Within END_MARGIN of the end, playing starts over. A length of 0 is excluded because every
    // position would then count as the end.
    if (_length > 0.0 && _output->position() >= _length - END_MARGIN)
        _output->seek(0.0);
    _output->play();
    _update_progress_clock();
    Q_EMIT state_changed();
}

void PreviewPlayer::pause()
{
    if (!_output->is_playing())
        return;
    _output->pause();
    _update_progress_clock();
    Q_EMIT state_changed();
}

void PreviewPlayer::toggle_pause()
{
    if (is_paused())
        _output->play();
    else if (_output->is_playing())
        _output->pause();
    else {
        resume();
        return;  // resume() has told
    }
    _update_progress_clock();
    Q_EMIT state_changed();
}

void PreviewPlayer::seek(double seconds)
{
    if (!_has_current())
        return;
    // NaN compares false with both bounds and would pass through std::clamp() unchanged.
    if (!std::isfinite(seconds))
        seconds = 0.0;
    // Stops SEEK_END_MARGIN short of the end; for a preview shorter than that margin the upper
    // bound is 0.
    double target = std::clamp(seconds, 0.0, std::max(0.0, _length - SEEK_END_MARGIN));
    // A place not decoded yet is decoded first (the length may settle too).
    _decode_until(target + SEEK_END_MARGIN);
    // If 30 s were announced but the stream ended at 20 s, _length is 20 by now and a target of 25
    // s moves back to 20 minus the margin.
    target = std::clamp(target, 0.0, std::max(0.0, _length - SEEK_END_MARGIN));
    _output->seek(target);
    // A paused player gets no frame ticks, so the new position is reported here.
    Q_EMIT progress_changed(_output->position(), _length);
}

double PreviewPlayer::clamp_volume_db(double value)
{
    if (!std::isfinite(value))
        return 0.0;
    return std::clamp(value, VOLUME_DB_MIN, VOLUME_DB_MAX);
}

// Decibels to an amplitude factor: 0 dB gives 1.0 and 6 dB, if within the limits, about 1.995. A
// value that is not finite counts as 0 dB.
double PreviewPlayer::gain_for_db(double value) { return std::pow(10.0, clamp_volume_db(value) / 20.0); }

void PreviewPlayer::set_volume_db(double value)
{
    _volume_db = clamp_volume_db(value);
    _output->set_gain(gain_for_db(_volume_db));
}

void PreviewPlayer::stop()
{
    // Only rewinds: the preview stays loaded, and a load under way goes on. Giving up a load takes
    // reset().
    if (_output->is_loaded())
        _output->stop();
    _update_progress_clock();
    Q_EMIT state_changed();
}

void PreviewPlayer::reset()
{
    stop();
    _cancel_download();
    _drop_stream();
    ++_generation;
    // The output may keep its buffer, but with no address _has_current() is false, so position()
    // gives 0 and seek() does nothing.
    _url.clear();
    _loading = false;
    _length = 0.0;
    _error.clear();
    Q_EMIT state_changed();
}

void PreviewPlayer::clear_cache()
{
    // Only files are removed; a loaded preview plays on from memory.
    QDir dir(_folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        // A download under way writes its own part file and renames it at the end.
        if (name.endsWith(QLatin1String(PART_SUFFIX)) && _download)
            continue;
        dir.remove(name);
    }
}

void PreviewPlayer::_on_finished()
{
    // Played to its end: back at the start, so the bar shows where the next
    // play begins and a press plays it again.
    _output->stop();
    _update_progress_clock();
    // The clock no longer ticks at this point, so the return to 0 has to be reported explicitly.
    Q_EMIT progress_changed(0.0, _length);
    Q_EMIT state_changed();
}

void PreviewPlayer::_on_output_error(const QString& message)
{
    Q_UNUSED(message);
    // The device went away while playing or starting: go on without sound
    // from the same place.
    const double at = _output->position();
    const PcmBufferPtr pcm = _pcm;
    _attach_output(std::make_unique<SilentAudioOutput>());
    if (pcm && _output->load(pcm)) {
        _output->seek(at);
        _output->play();
    } else {
        // With no address loaded, the next resume() goes through play_url() again.
        _loaded_url.clear();
    }
    _update_progress_clock();
    Q_EMIT state_changed();
}

void PreviewPlayer::_update_progress_clock()
{
    const bool want = _output->is_playing();
    // Acting only on a change pairs each subscription with one unsubscription, however often this
    // is called.
    if (want == _ticking)
        return;
    _ticking = want;
    if (want)
        FrameClock::instance()->subscribe(this, [this](double) { _frame(); });
    else
        FrameClock::instance()->unsubscribe(this);
}

void PreviewPlayer::_frame()
{
    // Catches an output that stopped without a call from the player: the next tick ends the
    // subscription.
    if (!_output->is_playing()) {
        _update_progress_clock();
        return;
    }
    Q_EMIT progress_changed(_output->position(), _length);
}
