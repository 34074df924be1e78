#pragma once

#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_models.h"
#include "catalogue/search_filters.h"
#include "library/download_manager.h"
#include "settings/difficulty_filter.h"
#include "ui/screens/search_filter_panel.h"
#include "ui/shell/screen.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "ui/widgets/drag_scroll_container.h"

class DragScrollContainer;
class ElideLabel;
class LoadingRow;
class MapList;
class MapRow;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The first root tab: the newest maps, the best rated maps or a text search
// on BeatSaver, in the server's sort orders and under the filters the server
// applies, filtered by difficulty here, with endless paging as the list nears
// its end. One page request runs at a time. A query that names a map's key
// opens that map.
class SearchScreen : public Screen {
    Q_OBJECT
public:
    enum class Mode { LATEST, PLAYS, TEXT };

    static constexpr int PAGE_SIZE = 20;
    static constexpr int MAX_FILTER_MISSES = 4;
    // Pixels of content below the visible part under which the next page is asked for,
    // on top of one visible height.
    static constexpr int PAGING_MARGIN = 240;
    static const QStringList& DIFFICULTIES();
    // The captions of the sort orders, in the order of BeatSaverAPI::ORDERS().
    static const QStringList& ORDER_LABELS();

    explicit SearchScreen(QWidget* parent = nullptr);

    QString screen_title() const override;
    QString screen_subtitle() const override;
    void on_resume() override;

    void set_difficulty_filter(const QStringList& labels);
    QStringList selected_difficulties() const;

    // The server's filters: set, saved in the settings, and a new search run.
    void set_filters(const SearchFilters& filters);
    SearchFilters filters() const { return _filters; }
    // The sort order of a text search (a name of BeatSaverAPI::ORDERS()).
    void set_order(const QString& order);
    QString order() const { return _order; }
    // The filter panel: a layer over the top of the list.
    void set_filters_open(bool open);
    bool filters_open() const;
    // Filters on, the difficulty filter counting as one.
    int active_filter_count() const;

    // State, for the shell and tests.
    Mode mode() const { return _mode; }
    int page() const { return _page; }
    qint64 pages() const { return _pages; }
    qint64 total() const { return _total; }
    QString before() const { return _before; }
    bool loading() const { return _loading; }
    bool loaded_once() const { return _loaded_once; }
    bool end_reached() const { return _end_reached; }
    int filter_misses() const { return _filter_misses; }
    QList<BSModels::MapPtr> candidates() const { return _candidates; }
    // The rows on show: a row exists only near the view.
    QList<MapRow*> rows() const;
    // Every map the list holds, and how many, whether on show or not.
    QList<BSModels::MapPtr> shown_maps() const;
    int row_count() const;
    MapList* map_list() const { return _maps; }
    QString status_text() const;
    // The message standing in the list: a failure (with "Повторить") or why it is empty.
    QString note_text() const;
    QWidget* failure_box() const { return _failure.data(); }
    QLineEdit* query_edit() const { return _query_edit; }
    QPushButton* find_button() const { return _find_button; }
    QList<QPushButton*> mode_buttons() const { return _mode_buttons; }
    QComboBox* order_box() const { return _order_box; }
    SearchFilterPanel* filter_panel() const { return _filter_panel; }
    QPushButton* filters_button() const;
    QList<QCheckBox*> difficulty_checks() const;
    QPushButton* reset_button() const;
    QPushButton* clear_filters_button() const;
    QPushButton* retry_button() const;
    LoadingRow* loading_row() const { return _loading_row; }
    DragScrollContainer* scroll() const { return _scroll; }

    void set_mode(Mode mode);
    void run_text_search();

protected:
    void build() override;

private:
    // One page's answer, whichever call gave it.
    struct Answer {
        bool ok = false;
        QString error;
        bool shaped = false;  // the answer had the shape the call expects
        bool paged = false;   // a search page, with its total and pages
        QList<BSModels::MapPtr> maps;
        qint64 total = 0;
        qint64 pages = 0;
        QString redirect;
    };

    void _style_mode_buttons();
    void _first_page();
    void _next_page();
    QCoro::Task<> _request_page();
    QCoro::Task<Answer> _fetch(int page, QString query);
    void _take_answer(const Answer& answer);
    QCoro::Task<> _open_key(QString id, int search);
    void _begin_loading(const QString& status, const QString& busy);
    // The answer of that search arrived: false when a newer search has begun
    // (its page is asked for now) and the answer is to be dropped.
    bool _end_loading(int search);
    bool _uses_search() const;
    bool _shows(const BSModels::MapPtr& map) const;
    void _clear_rows();
    void _show_status_text();
    QString _empty_filter_message() const;
    void _set_status(const QString& text);
    void _show_failure(const QString& message);
    void _show_notice(const QString& message);
    void _remove_notes();
    void _add_retry();
    void _remove_retry();
    void _on_retry();
    void _on_scroll();
    bool _may_page() const;
    void _filters_changed(const SearchFilters& next);
    void _rebuild_rows();
    void _reload_for_filter();

    void _on_open(const BSModels::MapPtr& map);
    void _on_download(const BSModels::MapPtr& map);
    QCoro::Task<> _on_bookmark(BSModels::MapPtr map);

    Mode _mode = Mode::LATEST;
    int _page = 0;
    qint64 _pages = 0;
    qint64 _total = 0;
    // The newest maps go on from the upload time of the last one received.
    QString _before;
    bool _loading = false;
    bool _loaded_once = false;
    bool _end_reached = false;
    int _filter_misses = 0;
    // Counts first pages; an answer to an earlier search is not shown.
    int _search = 0;
    QList<BSModels::MapPtr> _candidates;
    QSet<QString> _candidate_ids;
    MapList* _maps = nullptr;
    DifficultyFilterPtr _difficulty;
    SearchFilters _filters;
    QString _order = QStringLiteral("Relevance");

    QLineEdit* _query_edit = nullptr;
    QPushButton* _find_button = nullptr;
    ElideLabel* _status = nullptr;
    LoadingRow* _loading_row = nullptr;
    QList<QPushButton*> _mode_buttons;
    QComboBox* _order_box = nullptr;
    SearchFilterPanel* _filter_panel = nullptr;
    QWidget* _content = nullptr;
    DragScrollContainer* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QPointer<QWidget> _failure;
    QPointer<QPushButton> _retry;
    QPointer<QLabel> _failure_label;
    QPointer<QLabel> _notice;
};
