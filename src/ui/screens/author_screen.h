#pragma once

#include "catalogue/bs_models.h"
#include "ui/shell/screen.h"

#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <qcoro/qcorotask.h>

class DragScrollContainer;
class FailureNotice;
class LoadingRow;
class MapList;
class MapRow;
class PictureFrame;
class QLabel;
class QVBoxLayout;

// A mapper's BeatSaver profile and, below it, all of the mapper's maps as
// map rows, loaded a page at a time as the list nears its end. One page
// request runs at a time; a failed page is asked for again by "Повторить".
class AuthorScreen : public Screen {
    Q_OBJECT
public:
    static constexpr int AVATAR_SIZE = 150;
    static constexpr int PAGE_SIZE = 20;
    // Pixels below the visible part, on top of twice its height, under which
    // the next page is asked for.
    static constexpr int PAGING_MARGIN = 240;

    explicit AuthorScreen(QWidget* parent = nullptr);

    QString screen_title() const override;
    QString screen_subtitle() const override;
    bool wants_back_button() const override { return true; }
    void on_resume() override;

    static QList<Counter> counters_for(const BSModels::User& user);
    // "firstUpload" as the UTC date (yyyy-MM-dd), whether it came as seconds
    // since 1970 or as ISO-8601 text; empty when it is neither.
    static QString first_upload_text(const QJsonValue& value);

    // State, for tests.
    qint64 user_id() const { return _user_id; }
    BSModels::UserPtr user() const { return _user; }
    int next_page() const { return _next_page; }
    bool loading() const { return _loading; }
    bool end_reached() const { return _end_reached; }
    // The rows on show (a long list makes rows only near the view).
    QList<MapRow*> rows() const;
    // Every map of the list, whether its row is on show or not.
    QList<BSModels::MapPtr> shown_maps() const;
    int row_count() const;
    MapList* map_list() const { return _maps; }
    FailureNotice* failure_notice() const { return _failure; }
    QString status_text() const;
    QString maps_status_text() const;
    QStringList shown_chips() const;
    QList<Counter> shown_counters() const;
    QLabel* description_label() const { return _description; }
    PictureFrame* avatar() const { return _avatar; }
    LoadingRow* loading_row() const { return _loading_row; }
    // The failed page's "Повторить", while it shows.
    QPushButton* retry_button() const;
    DragScrollContainer* scroll() const { return _scroll; }

    // Asks for the next page when the list's end is near enough.
    void check_paging();

protected:
    void build() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> _load_profile();
    void _show_profile();
    QCoro::Task<> _load_page();
    void _check_paging(bool rows_just_added);
    void _on_download(const BSModels::MapPtr& map);
    QCoro::Task<> _on_bookmark(BSModels::MapPtr map);
    void _set_status(const QString& text);

    qint64 _user_id = 0;
    BSModels::UserPtr _user;
    int _next_page = 0;
    bool _loading = false;
    bool _end_reached = false;
    QString _avatar_url;

    DragScrollContainer* _scroll = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QLabel* _status = nullptr;
    PictureFrame* _avatar = nullptr;
    QWidget* _chips = nullptr;
    QLabel* _description = nullptr;
    QWidget* _counters = nullptr;
    QWidget* _maps_section = nullptr;
    LoadingRow* _loading_row = nullptr;
    QLabel* _maps_status = nullptr;
    MapList* _maps = nullptr;
    FailureNotice* _failure = nullptr;
};
