#pragma once

#include "catalogue/bs_models.h"
#include "import/bs_matcher.h"
#include "import/import_track.h"
#include "ui/shell/screen.h"
#include "ui/widgets/overlay_layer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

class DragScrollContainer;
class ElideLabel;
class EvenStack;
class LoadingRow;
class MapRow;
class MatchRow;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class Spinner;
class VirtualList;
class YandexStore;
struct PlaylistData;

// The "Импорт" tab: a Yandex Music or Spotify playlist link becomes a track
// list, the import store searches BeatSaver for every track, and the user
// reviews each match, corrects it, re-searches it and queues the maps.
// Everything lasting lives in the store; the screen shows it and forwards
// the user's actions.
class YandexScreen : public Screen {
    Q_OBJECT
public:
    static constexpr int ROWS_LIMIT = 60;
    // Full rebuilds while a search runs come at most this often; the counts
    // that asked for one meanwhile are caught up afterwards.
    static constexpr int REBUILD_INTERVAL_MSEC = 520;
    // Frames a restored scroll position waits at most for the list to grow.
    static constexpr int RESTORE_TRIES = 20;
    // Design heights guessed for rows not yet measured.
    static constexpr int ROW_ESTIMATE_LANDSCAPE = 114;
    static constexpr int ROW_ESTIMATE_PORTRAIT = 190;
    // More pieces of change than this and the list starts over.
    static constexpr size_t MAX_LIST_STEPS = 32;
    static inline const QString FILTER_EXACT = QStringLiteral("exact");
    static inline const QString FILTER_SIMILAR = QStringLiteral("similar");
    static inline const QString FILTER_NONE = QStringLiteral("none");
    static inline const QString FILTER_ALL = QStringLiteral("all");
    static QStringList FILTERS();

    explicit YandexScreen(QWidget* parent = nullptr);
    ~YandexScreen() override;

    QString screen_title() const override;
    QString screen_subtitle() const override;
    void on_resume() override;

    int rows_page = ROWS_LIMIT;

    // The texts built from outside names.
    static QString explanation_text();
    static QString link_placeholder();
    static QString no_playlist_text();

    // Whether a filter shows a track, and how many it shows.
    bool filter_shows(const QString& filter, int index) const;
    int filter_count(const QString& filter) const;

    // Actions, as the buttons run them.
    void take_playlist();
    void set_filter(const QString& filter);
    void toggle_difficulty(const QString& label, bool ticked);
    void download_by_filter();
    // "Сохранить как плейлист игры": the maps of the tracks the filter shows.
    void save_playlist();
    void clear_import();
    void set_threshold(int percent);
    // "Обновить из источника": reads the playlist's link again and merges it.
    void refresh_from_source();
    // The line beside the threshold: what the percentage means.
    static QString threshold_hint(int percent);
    // Maps of the current filter that a press on the download button queues:
    // with a map, not installed, not waiting in the queue already.
    int downloadable_count() const;
    // Hidden, the widget keeps its place in its row.
    static void keep_place(QWidget* widget);
    void open_research(int index);
    void open_results(int index, const QList<BSMatcher::Entry>& found);
    void close_layers();
    // The fold under the chips' line: the playlist, the difficulties, the threshold.
    void set_controls_open(bool open);
    bool controls_open() const { return _controls_open; }
    QPushButton* controls_button() const { return _more_controls; }
    QWidget* controls_fold() const { return _fold; }

    // State and parts, for the shell, tests and benchmarks.
    QString filter() const { return _filter; }
    QString status_text() const;
    QString playlist_text() const;
    QString progress_text() const;
    QLineEdit* link_edit() const { return _link; }
    QPushButton* take_button() const { return _take; }
    QPushButton* search_button() const { return _search; }
    QPushButton* stop_button() const { return _stop; }
    QPushButton* download_button() const { return _download; }
    QPushButton* save_playlist_button() const { return _save_playlist; }
    // "BeatSaver просит подождать: %d с", shown while the service makes us wait.
    QLabel* rate_wait_label() const { return _rate_wait; }
    QPushButton* refresh_source_button() const { return _refresh_source; }
    QPushButton* other_link_button() const { return _other_link; }
    QLabel* threshold_hint_label() const { return _threshold_hint; }
    QLabel* explanation_label() const { return _explanation; }
    QLabel* status_label() const { return _status; }
    bool status_is_danger() const { return _status_danger; }
    // The first line: the link row, or the taken playlist in one line.
    bool link_row_shown() const;
    QPushButton* clear_button() const { return _clear; }
    QSlider* threshold_slider() const { return _slider; }
    QLabel* threshold_label() const { return _slider_value; }
    LoadingRow* loading_row() const { return _loading; }
    Spinner* search_spinner() const { return _spinner; }
    QList<QPushButton*> filter_chips() const;
    QHash<QString, QCheckBox*> difficulty_checks() const;
    // The rows that have a widget now (near the view), in list order.
    QList<MatchRow*> rows() const;
    // The row of a track, when it has one now.
    MatchRow* row_for(int index) const;
    // The tracks the list holds, in order, with or without a widget.
    QList<int> shown_tracks() const { return _row_tracks; }
    // Scrolls the track's row to the top of the view and gives it.
    MatchRow* show_track(int index);
    VirtualList* rows_view() const { return _rows_view; }
    QPushButton* more_button() const { return _more.data(); }
    QLabel* shown_label() const { return _shown_label.data(); }
    QLabel* hint_label() const { return _hint.data(); }
    DragScrollContainer* scroll() const { return _scroll; }
    int rebuild_count() const { return _rebuilds; }
    bool reading() const { return _reading > 0; }
    QWidget* research_layer() const { return _research_layer.data(); }
    QLineEdit* research_title() const { return _research_title.data(); }
    QLineEdit* research_artist() const { return _research_artist.data(); }
    QHash<QString, QCheckBox*> research_checks() const;
    QPushButton* research_find_button() const { return _research_find.data(); }
    QWidget* results_layer() const { return _results_layer.data(); }
    QWidget* confirm_layer() const { return _confirm_layer.data(); }
    QList<MapRow*> result_cards() const;
    QString empty_hint() const;

protected:
    void build() override;
    void apply_layout() override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh_all();
    void _refresh_playlist_line();
    void _refresh_buttons();
    void _refresh_progress();
    void _build_chips();
    void _rebuild_filter_row();
    void _refresh_fold_button();
    void _show_status();
    void _rebuild_rows();
    void _show_tracks(const QList<int>& tracks);
    MatchRow* _make_row(int position);
    bool _bind_row(QWidget* widget, int position);
    void _refresh_row(int index);
    void _set_status(const QString& text, bool danger = false);
    void _refresh_top();
    QSet<QString> _pending_ids() const;
    void _after_choice(int index);
    void _report_choice(int index);
    void _request_rebuild();
    void _restore_scroll(int offset, int tries);
    // Reads the link; `again`: the taken playlist anew, merged into the import.
    QCoro::Task<> _read_playlist(QString link, bool again);
    void _apply_taken(const PlaylistData& record);
    void _apply_reread(const PlaylistData& record, const QString& link);

    void _on_changed();
    void _on_progress(int done, int total, int index);
    void _on_state_changed();
    void _on_finished(bool stopped);
    void _on_download(const BSModels::MapPtr& map);
    void _on_open(const BSModels::MapPtr& map);
    void _on_candidate(int index, int candidate_index);
    void _on_more();
    void _on_search();
    void _on_stop();
    void _on_rate_limit_wait(int seconds);
    QList<BSModels::MapPtr> _filter_maps() const;
    // The same, saying so in the status when there are none.
    QList<BSModels::MapPtr> _filter_maps_or_say();

    // Re-search dialog and results (research_dialog.cpp).
    QCoro::Task<> _run_research(int index, quint64 generation);
    void _choose_result(int index, int at, quint64 generation);
    QWidget* _result_card(int index, const ImportTrack& record, const BSMatcher::Entry& entry, int at, quint64 generation);
    static void _legible(QWidget* card);
    void _place_layers();
    // "Очистить" throws away every manual choice, so it asks first.
    void _confirm_clear();

    YandexStore* _store() const;

    QString _filter = FILTER_EXACT;
    QHash<QString, int> _shown_limits;
    QHash<QString, int> _scroll_positions;
    QString _shown_filter;
    // Track positions in list order, and each one's place in the list.
    QList<int> _row_tracks;
    QHash<int, int> _row_position;
    QSet<int> _open_alternatives;
    VirtualList* _rows_view = nullptr;
    int _shown_found = -1;
    int _shown_similar = -1;
    QHash<QString, QCheckBox*> _difficulty_checks;
    QList<QPushButton*> _chips;
    int _rebuilds = 0;
    QElapsedTimer _since_rebuild;
    QTimer* _rebuild_timer = nullptr;
    // Counts playlist reads; only the one started last applies its answer.
    quint64 _read_serial = 0;
    int _reading = 0;
    // Counts imports shown (taken or cleared); layers opened for one never act on another.
    quint64 _import_serial = 0;
    quint64 _research_serial = 0;

    QLabel* _explanation = nullptr;
    EvenStack* _top = nullptr;
    QPushButton* _refresh_source = nullptr;
    QPushButton* _other_link = nullptr;
    QLabel* _threshold_hint = nullptr;
    QTimer* _jobs_timer = nullptr;
    // The link row is shown again over a taken playlist ("Другая ссылка").
    bool _link_open = false;
    // The filter was set by taking a playlist, not by the user.
    bool _filter_auto = false;
    // A re-read changed the playlist and a game playlist was saved from it.
    bool _offer_update = false;
    bool _status_danger = false;
    QLineEdit* _link = nullptr;
    QPushButton* _take = nullptr;
    QLabel* _status = nullptr;
    // The status in one line, in landscape.
    ElideLabel* _status_line = nullptr;
    QWidget* _fold = nullptr;
    QPushButton* _more_controls = nullptr;
    bool _controls_open = false;
    ElideLabel* _playlist = nullptr;
    LoadingRow* _loading = nullptr;
    QPushButton* _search = nullptr;
    QPushButton* _stop = nullptr;
    QPushButton* _download = nullptr;
    QPushButton* _save_playlist = nullptr;
    QLabel* _rate_wait = nullptr;
    QPushButton* _clear = nullptr;
    Spinner* _spinner = nullptr;
    ElideLabel* _progress = nullptr;
    QSlider* _slider = nullptr;
    QLabel* _slider_value = nullptr;
    QWidget* _filter_row = nullptr;
    DragScrollContainer* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QPointer<QPushButton> _more;
    QPointer<QLabel> _shown_label;
    QPointer<QLabel> _hint;

    QPointer<OverlayLayer> _research_layer;
    QPointer<QLineEdit> _research_title;
    QPointer<QLineEdit> _research_artist;
    QHash<QString, QPointer<QCheckBox>> _research_checks;
    QPointer<QPushButton> _research_find;
    int _research_index = -1;
    QPointer<OverlayLayer> _results_layer;
    QList<BSMatcher::Entry> _results_entries;
    QPointer<OverlayLayer> _confirm_layer;
};
