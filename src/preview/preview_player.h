#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>

#include "preview/audio_output.h"
#include "net/transfer.h"

// Plays the short MP3 preview of a map. The file is downloaded into a disk
// cache first (one whole request; if that breaks off, the rest comes in byte
// ranges), then decoded in memory and played through the one audio output.
// One preview plays at a time; screens follow the three signals and compare
// current_url() with their own address. Playback starts after the first
// second is decoded; a preview that plays to its end is back at 0.
namespace Mp3Decoder {
class Stream;
}

class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    static QString CACHE_SUBDIR();  // "cache/preview" in the app data folder
    static constexpr double TIMEOUT = 60.0;
    static constexpr double STALL_SECONDS = 6.0;
    static constexpr qint64 CHUNK = 65536;
    static constexpr qint64 CHUNK_MAX = 262144;
    static constexpr qint64 CHUNK_MIN = 4096;
    static constexpr double RANGE_TIMEOUT = 40.0;
    static constexpr double RETRY_PAUSE = 0.3;
    // seek() stops this far before the end, so a seek never ends playback.
    static constexpr double SEEK_END_MARGIN = 0.3;
    // resume() within this distance of the end starts again from 0.
    static constexpr double END_MARGIN = 0.1;
    // The volume is applied to the samples in software and kept in this range.
    static constexpr double VOLUME_DB_MIN = -60.0;
    static constexpr double VOLUME_DB_MAX = 12.0;
    // A real preview is well under 1 MiB of MP3 and about 2 MiB of samples.
    static constexpr qint64 MAX_FILE_BYTES = 4LL * 1024 * 1024;
    static constexpr qint64 MAX_DECODED_BYTES = 48LL * 1024 * 1024;
    // Decoded before playback starts; the rest follows in slices, one per
    // turn of the event loop, far ahead of what plays.
    static constexpr double FIRST_DECODE_SECONDS = 1.0;
    static constexpr double DECODE_SLICE_SECONDS = 4.0;
    // The slices begin when the output has taken its first samples, or after
    // this long (ms) at the latest.
    static constexpr int DECODE_START_FALLBACK_MS = 250;

    // Every wait of the download; tests shrink them.
    struct Timing {
        double timeout = TIMEOUT;
        double stall_seconds = STALL_SECONDS;
        double range_timeout = RANGE_TIMEOUT;
        double retry_pause = RETRY_PAUSE;
    };

    // A null output means the real one, or the silent one when the machine
    // has no audio device; an empty folder means CACHE_SUBDIR(). The folder
    // is created at once, and pieces of downloads a closed run left are removed.
    explicit PreviewPlayer(QObject* parent = nullptr);
    PreviewPlayer(QString folder, std::unique_ptr<AudioOutput> output, QObject* parent = nullptr);
    PreviewPlayer(QString folder, std::unique_ptr<AudioOutput> output, Timing timing, QObject* parent = nullptr);
    ~PreviewPlayer() override;

    QString current_url() const { return _url; }
    bool is_loading() const { return _loading; }
    // True while sound is actually playing.
    bool is_playing() const;
    // The current address's preview is stopped part-way: not playing, its
    // position above 0 and short of the end (a preview that played to its end
    // is not paused).
    bool is_paused() const;
    QString last_error() const { return _error; }
    double length() const { return _length; }
    double position() const;
    double volume_db() const { return _volume_db; }
    // The address whose decoded preview the output holds (empty when none).
    QString loaded_url() const { return _loaded_url; }

    QString folder() const { return _folder; }
    QString cache_path(const QString& url) const;
    QString user_agent() const { return _user_agent; }
    void set_user_agent(const QString& value) { _user_agent = value; }
    AudioOutput* output() const { return _output.get(); }
    Timing timing() const { return _timing; }
    void set_timing(const Timing& timing) { _timing = timing; }

    // Awaitable; callers normally follow the signals instead.
    QCoro::Task<> play_url(QString url);
    void resume();
    void pause();
    void toggle_pause();
    void seek(double seconds);
    void set_volume_db(double value);
    void stop();
    void reset();
    // Deletes every cached preview except one being written now.
    void clear_cache();

    // The shared transfer, set up for a preview.
    static Transfer::Params transfer_params(const Timing& timing, const QString& user_agent);
    static double clamp_volume_db(double value);
    static double gain_for_db(double value);

    // Texts of the failures beyond the download's own.
    static QString no_preview_message();
    static QString empty_file_message();
    static QString not_mp3_message();
    static QString too_large_message();
    static QString too_long_message();
    static QString no_device_message();

Q_SIGNALS:
    void state_changed();
    void progress_changed(double position, double length);
    void failed(const QString& message);

private:
    struct Download;
    struct FetchResult {
        bool ok = false;
        QString error;
    };

    // A preview of _url is in the output (not one of an earlier address).
    bool _has_current() const;
    QCoro::Task<FetchResult> _fetch(QString url, QString path);
    void _cancel_download();
    bool _load(PcmBufferPtr pcm);
    void _fail(quint64 generation, const QString& message);
    void _attach_output(std::unique_ptr<AudioOutput> output);
    void _on_finished();
    void _on_output_error(const QString& message);
    void _update_progress_clock();
    void _frame();
    void _remove_leftovers();
    void _decode_slice();
    void _decode_until(double seconds);
    void _end_stream();
    void _drop_stream();
    QString _part_path(const QString& url, quint64 generation) const;

    QString _folder;
    std::unique_ptr<AudioOutput> _output;
    Timing _timing;
    QString _user_agent;
    double _volume_db = 0.0;
    QString _url;
    bool _loading = false;
    QString _error;
    double _length = 0.0;
    QString _loaded_url;
    PcmBufferPtr _pcm;
    bool _ticking = false;
    // Each play_url that starts a load takes the next number; an older load
    // whose number is no longer current drops its result.
    quint64 _generation = 0;
    std::shared_ptr<Download> _download;
    // The rest of the current preview, still being decoded.
    std::shared_ptr<Mp3Decoder::Stream> _stream;
    QTimer _decode_timer;
};
