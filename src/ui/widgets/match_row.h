#pragma once

#include "catalogue/bs_models.h"
#include "import/import_track.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QString>

class AppServices;
class ElideLabel;
class MapRow;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The card of one playlist track in the import list: the track's texts, its
// match status with the similarity in percent, the map now in its card with
// the map's facts, and preview, download, open and re-search. It can unfold
// the track's alternatives as narrow map cards with "Выбрать".
//
// The row changes nothing in the import itself: it sends the user's wishes to
// the import screen. Only the preview it drives directly.
class MatchRow : public QFrame {
    Q_OBJECT
public:
    // The status in words; the import screen uses it too.
    static QString STATUS_TEXT(BSMatcher::Verdict status);

    explicit MatchRow(QWidget* parent = nullptr);

    ImportTrack track;
    QPointer<AppServices> services;
    int track_index = -1;

    void setup(AppServices* services, const ImportTrack& track);
    // Shows another track (or the same one anew) on this row: its children
    // stay, only their texts and states change. Folded unless `open`.
    void bind(const ImportTrack& track, int index, bool open = false);
    void refresh();
    void mark_dirty() { _alts_dirty = true; }
    // Folds the alternatives away, as a row of a new list starts.
    void fold();
    void apply_layout();
    int variant_count() const;

    // The texts of the status line, the map line and the facts line for a record.
    static QString status_line(const ImportTrack& track);
    // The map line of a track without a map.
    static QString no_map_line(const ImportTrack& track);
    static QString map_line(const BSModels::Map& map);
    static QString facts_line(const BSModels::Map& map);

    // The parts, for the screen and tests.
    bool alternatives_open() const { return _alts_open; }
    QPushButton* alternatives_button() const { return _alts_button; }
    QWidget* alternatives_box() const { return _alts; }
    QList<MapRow*> alternative_cards() const;
    QPushButton* preview_button() const { return _preview; }
    QPushButton* download_button() const { return _download; }
    QPushButton* open_button() const { return _open; }
    QPushButton* research_button() const { return _research; }
    QString shown_title() const;
    QString shown_artists() const;
    QString shown_status() const;
    QString shown_map_line() const;
    QString shown_facts() const;
    // A failure of the preview started from this row; empty when there is none.
    QString shown_notice() const;
    bool laid_out_portrait() const { return _laid_out_portrait; }
    int least_height() const { return _least_height; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void download_requested(BSModels::MapPtr map);
    void open_requested(BSModels::MapPtr map);
    void research_requested(int index);
    void candidate_chosen(int index, int candidate_index);
    // The user unfolded or folded the alternatives of track `index`.
    void alternatives_toggled(int index, bool open);

private:
    BSModels::MapPtr _map() const;
    void _toggle_alternatives();
    void _refresh_alternatives_button();
    void _rebuild_alternatives();
    QWidget* _alternative_card(const ImportCandidate& entry, int position);
    void _refresh_preview();
    void _on_preview_pressed();
    void _on_preview_failed(const QString& message);
    void _set_notice(const QString& text);
    // "В очереди" while a job for the map waits or runs.
    bool _queued(const BSModels::MapPtr& map) const;

    bool _built = false;
    bool _alts_open = false;
    bool _alts_dirty = true;
    bool _laid_out = false;
    bool _laid_out_portrait = false;
    int _least_height = 96;

    QVBoxLayout* _column = nullptr;
    QBoxLayout* _line = nullptr;
    QWidget* _left = nullptr;
    QWidget* _right = nullptr;
    ElideLabel* _title = nullptr;
    ElideLabel* _artists = nullptr;
    ElideLabel* _map_line = nullptr;
    ElideLabel* _facts = nullptr;
    ElideLabel* _status = nullptr;
    QPushButton* _alts_button = nullptr;
    QWidget* _buttons = nullptr;
    QPushButton* _preview = nullptr;
    QPushButton* _download = nullptr;
    QPushButton* _open = nullptr;
    QPushButton* _research = nullptr;
    QWidget* _alts = nullptr;
    QVBoxLayout* _alts_layout = nullptr;
    // The preview this row asked the player for, until it plays or fails.
    QString _pressed_url;
    QString _notice;
};
