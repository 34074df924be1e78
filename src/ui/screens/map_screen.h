#pragma once

#include "catalogue/bs_models.h"
#include "library/download_manager.h"
#include "ui/shell/screen.h"
#include "ui/widgets/map_row.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class PictureFrame;
class QLabel;
class QPushButton;
class QTimer;
class Spinner;

// A position slider that goes where it is clicked (not a page at a time) and
// reports every move the user makes — drag end, click, key — as a seek.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit SeekSlider(QWidget* parent = nullptr);

    bool dragging() const { return _dragging; }
    // Move the handle or change the range without reporting a seek.
    void show_position(int value);
    void show_maximum(int value);

Q_SIGNALS:
    void seek_requested(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool _dragging = false;
    bool _quiet = false;
};

// One BeatSaver map in full: cover, names, fact chips, counters, the preview
// with its slider, the three install targets, the bookmark, the way to the
// mapper, this run's downloads of the map and its difficulties.
class MapScreen : public Screen {
    Q_OBJECT
public:
    static constexpr int COVER_SIZE = 208;
    static constexpr int DOWNLOAD_REFRESH_MS = 500;
    static inline const QString BOOKMARK_ON_TEXT = QStringLiteral("В закладках");
    static inline const QString BOOKMARK_OFF_TEXT = QStringLiteral("В закладки");
    static inline const QString PREVIEW_HINT =
        QStringLiteral("Превью играется с начала трека: BeatSaver не сообщает время старта.");

    explicit MapScreen(QWidget* parent = nullptr);

    QString screen_title() const override;
    QString screen_subtitle() const override;
    bool wants_back_button() const override { return true; }

    BSModels::MapPtr map() const { return _map; }

    // The texts of the screen, from the record alone.
    static QString authors_text(const BSModels::Map& map);
    static QList<MapRow::Chip> chips_for(const BSModels::Map& map);
    static QList<Counter> counters_for(const BSModels::Map& map);
    static QStringList difficulty_lines(const BSModels::Map& map);
    static QString job_line(const DownloadManager::Job& job);

    void refresh_downloads();
    bool bookmarked() const;

    // The parts, for tests.
    QLabel* missing_label() const { return _missing; }
    QStringList shown_chips() const;
    QList<Counter> shown_counters() const;
    QStringList shown_difficulties() const;
    QLabel* description_label() const { return _description; }
    PictureFrame* cover() const { return _cover; }
    Spinner* cover_spinner() const { return _cover_spinner; }
    QPushButton* preview_button() const { return _preview; }
    Spinner* preview_spinner() const { return _preview_spinner; }
    SeekSlider* preview_slider() const { return _slider; }
    QLabel* time_label() const { return _time; }
    QLabel* note_label() const { return _note; }
    QList<QPushButton*> target_buttons() const { return _target_buttons; }
    QPushButton* bookmark_button() const { return _bookmark; }
    QPushButton* author_button() const { return _author; }
    QPushButton* stop_button() const { return _stop; }
    QLabel* download_label() const { return _downloads; }
    QTimer* download_timer() const { return _download_timer; }

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* _build_top();
    QWidget* _build_preview();
    QWidget* _build_actions();
    QWidget* _build_difficulties();
    void _load_cover();
    void _hide_cover_spinner();

    bool _player_on_this() const;
    void _show_player_state();
    void _on_progress(double position, double length);
    void _on_player_failed(const QString& message);
    void _on_preview_pressed();
    void _on_seek(int milliseconds);

    void _enqueue(const QString& target_id);
    void _enqueue_now(const QString& target_id);
    void _refresh_bookmark();
    QCoro::Task<> _toggle_bookmark();
    void _open_author();
    void _stop_downloads();
    QList<DownloadManager::JobPtr> _jobs() const;

    BSModels::MapPtr _map;
    QString _preview_url;
    QString _cover_url;
    // The player's message for a press on a map without a preview; the
    // player's own state then belongs to another map.
    QString _local_error;
    bool _awaiting_local_failure = false;

    QLabel* _missing = nullptr;
    PictureFrame* _cover = nullptr;
    Spinner* _cover_spinner = nullptr;
    QWidget* _chips = nullptr;
    QLabel* _description = nullptr;
    QWidget* _counters = nullptr;
    QWidget* _difficulties = nullptr;
    QPushButton* _preview = nullptr;
    Spinner* _preview_spinner = nullptr;
    SeekSlider* _slider = nullptr;
    QLabel* _time = nullptr;
    QLabel* _note = nullptr;
    QList<QPushButton*> _target_buttons;
    QPushButton* _bookmark = nullptr;
    QPushButton* _author = nullptr;
    QPushButton* _stop = nullptr;
    QLabel* _downloads = nullptr;
    QTimer* _download_timer = nullptr;
};
