#pragma once

#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_models.h"
#include "library/download_manager.h"
#include "settings/difficulty_filter.h"
#include "ui/shell/screen.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

class DragScrollContainer;
class LoadingRow;
class MapRow;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The first root tab: the newest maps, the most played maps or a text
// search on BeatSaver, filtered by difficulty, with endless paging as the
// list nears its end. One page request runs at a time.
class SearchScreen : public Screen {
    Q_OBJECT
public:
    enum class Mode { LATEST, PLAYS, TEXT };

    static constexpr int PAGE_SIZE = 20;
    static constexpr int MAX_FILTER_MISSES = 4;
    // Pixels of content below the visible part under which the next page is asked for,
    // on top of one visible height.
    static constexpr int PAGING_MARGIN = 240;
    // Rows within this many visible heights above or below the view keep
    // their cover picture; farther ones let it go until they come back.
    static constexpr int RESIDENT_VIEWS = 2;
    static const QStringList& DIFFICULTIES();

    explicit SearchScreen(QWidget* parent = nullptr);

    QString screen_title() const override;
    QString screen_subtitle() const override;
    void on_resume() override;

    void set_difficulty_filter(const QStringList& labels);
    QStringList selected_difficulties() const;

    // State, for the shell and tests.
    Mode mode() const { return _mode; }
    int page() const { return _page; }
    qint64 pages() const { return _pages; }
    qint64 total() const { return _total; }
    bool loading() const { return _loading; }
    bool loaded_once() const { return _loaded_once; }
    bool end_reached() const { return _end_reached; }
    int filter_misses() const { return _filter_misses; }
    QList<BSModels::MapPtr> candidates() const { return _candidates; }
    QList<MapRow*> rows() const;
    // How many rows the list holds, without listing them.
    int row_count() const { return int(_rows.size()); }
    QString status_text() const;
    QLineEdit* query_edit() const { return _query_edit; }
    QPushButton* find_button() const { return _find_button; }
    QList<QPushButton*> mode_buttons() const { return _mode_buttons; }
    QList<QCheckBox*> difficulty_checks() const { return _difficulty_checks; }
    QPushButton* reset_button() const { return _reset_button; }
    QPushButton* retry_button() const;
    LoadingRow* loading_row() const { return _loading_row; }
    DragScrollContainer* scroll() const { return _scroll; }

    void set_mode(Mode mode);
    void run_text_search();

protected:
    void build() override;

private:
    void _style_mode_buttons();
    void _first_page();
    void _next_page();
    QCoro::Task<> _request_page();
    void _take_answer(const BeatSaverAPI::ResultPtr& result);
    void _add_row(const BSModels::MapPtr& map);
    void _show_new_groups();
    void _clear_rows();
    void _show_status_text();
    QString _empty_filter_message() const;
    void _set_status(const QString& text);
    void _add_retry();
    void _remove_retry();
    void _on_retry();
    void _on_scroll();
    void _update_residence();
    bool _may_page() const;
    void _on_difficulty_toggled(QCheckBox* box, const QString& label, bool pressed);
    void _reset_filter();
    void _sync_difficulty_checks();
    void _rebuild_rows();
    void _reload_for_filter();

    void _on_open(const BSModels::MapPtr& map);
    void _on_download(const BSModels::MapPtr& map);
    void _on_job_finished(const DownloadManager::JobPtr& job);
    QCoro::Task<> _on_bookmark(BSModels::MapPtr map);

    Mode _mode = Mode::LATEST;
    int _page = 0;
    qint64 _pages = 0;
    qint64 _total = 0;
    bool _loading = false;
    bool _loaded_once = false;
    bool _end_reached = false;
    int _filter_misses = 0;
    // Counts first pages; an answer to an earlier search is not shown.
    int _search = 0;
    QList<BSModels::MapPtr> _candidates;
    QList<QPointer<MapRow>> _rows;
    // The rows' groups, one per page received, and the one being filled.
    QList<QPointer<QWidget>> _groups;
    QPointer<QWidget> _group;
    QList<QPointer<QWidget>> _new_groups;
    DifficultyFilterPtr _difficulty;

    QLineEdit* _query_edit = nullptr;
    QPushButton* _find_button = nullptr;
    QLabel* _status = nullptr;
    LoadingRow* _loading_row = nullptr;
    QWidget* _filter_row = nullptr;
    QList<QCheckBox*> _difficulty_checks;
    QPushButton* _reset_button = nullptr;
    QList<QPushButton*> _mode_buttons;
    DragScrollContainer* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QPointer<QPushButton> _retry;
};
