#pragma once

#include "library/download_manager.h"
#include "ui/shell/screen.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class DragScrollContainer;
class ElideLabel;
class JobList;
class JobRow;
class LinesLabel;
class QPushButton;
class QTimer;
class QWindow;
class SafFolder;

// Every job of this run with a summary; stops, retries and clears jobs, opens
// the folder settings and the maps' folder, and moves the maps gathered in
// the inbox on to Song Beater through the shared-folder bridge or the system
// file manager.
//
// The screen follows the manager's job events: the events of one frame make
// one refresh, and none is made while the screen is hidden, its window not
// exposed or the application in the background (it catches up when it comes
// back). With nothing changing no timer runs. Cards exist only for the jobs near
// the view (the list of thousands of jobs costs what a screenful does) and
// are redrawn only when their job changed; every card has the same height,
// so nothing in the list moves when a job's state does.
class DownloadsScreen : public Screen {
    Q_OBJECT
public:
    // The events of this span make one refresh: at most one a frame.
    static constexpr int REFRESH_COALESCE_MS = 16;
    // How long a failure of the bridge stays in the section's status line
    // before the periodic refresh may write over it.
    static constexpr double MESSAGE_HOLD = 8.0;
    // Design pixels from which the longest summary fits on one line.
    static constexpr int SUMMARY_ONE_LINE_WIDTH = 1100;

    struct Timing {
        int refresh_coalesce_ms = REFRESH_COALESCE_MS;
        double message_hold = MESSAGE_HOLD;
    };

    explicit DownloadsScreen(QWidget* parent = nullptr);
    ~DownloadsScreen() override;

    // Set before the screen is shown; tests shrink it.
    Timing timing;
    // Opens a real folder in the system's file manager; tests replace it.
    std::function<bool(const QString& folder)> open_folder;

    QString screen_title() const override;
    QString screen_subtitle() const override;

    void refresh(bool rebuild = false);

    LinesLabel* summary_label() const { return _summary; }
    QPushButton* stop_all_button() const { return _stop_all; }
    QPushButton* clear_button() const { return _clear; }
    QPushButton* retry_failed_button() const { return _retry_failed; }
    QPushButton* settings_button() const { return _settings; }
    QPushButton* share_button() const { return _share; }
    QLabel* share_status_label() const { return _share_status; }
    QLabel* explanation_label() const { return _explanation; }
    // Where maps for the default target go, as the user should read it.
    ElideLabel* folder_label() const { return _folder; }
    QPushButton* open_folder_button() const { return _open_folder; }
    // The text shown in the list while there are no jobs; none otherwise.
    QLabel* placeholder() const { return _placeholder; }
    DragScrollContainer* scroll() const { return _scroll; }
    SafFolder* saf() const { return _saf.get(); }
    // The cards that exist, in the order of the manager's jobs.
    QList<JobRow*> rows() const;
    JobRow* row_for(const DownloadManager::JobPtr& job) const;
    // Scrolls so that the job's card exists and shows.
    void show_job(const DownloadManager::JobPtr& job);
    // The screen is on show and follows the manager's events.
    bool is_refreshing() const;
    // A refresh is waiting for the end of the frame.
    bool refresh_pending() const;
    // Refreshes made so far (by events, showing and buttons alike).
    int refresh_count() const { return _refreshes; }

    static inline const QString PLACEHOLDER_NEVER =
        QStringLiteral("Здесь появятся скачивания. Пока ничего не скачивалось.");
    static inline const QString PLACEHOLDER_CLEARED =
        QStringLiteral("Завершённые загрузки убраны из списка. Новые появятся здесь.");

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Something the screen shows changed; share: the inbox or the bridge too.
    void _changed(bool share = false);
    void _on_frame();
    void _watch_window();
    void _refresh_jobs(bool rebuild);
    DownloadManager* _manager() const;
    void _update_share_section();
    void _update_folder();
    void _set_share_status(const QString& text);
    void _hold_share_status(const QString& text);
    void _show_placeholder(bool shown);

    void _on_stop_all();
    void _on_clear_finished();
    void _on_retry_failed();
    void _on_open_folder(const QString& real_folder);
    void _on_share();
    void _on_copy_progress(int done, int total, const QString& name);
    void _on_copy_result(bool ok, int copied, int failed, const QString& message);
    void _on_file_manager_result(bool ok, const QString& message);

    LinesLabel* _summary = nullptr;
    QPushButton* _stop_all = nullptr;
    QPushButton* _clear = nullptr;
    QPushButton* _retry_failed = nullptr;
    QPushButton* _settings = nullptr;
    QPushButton* _share = nullptr;
    QLabel* _share_status = nullptr;
    QLabel* _explanation = nullptr;
    ElideLabel* _folder = nullptr;
    QPushButton* _open_folder = nullptr;
    QString _folder_real;
    DragScrollContainer* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    JobList* _jobs = nullptr;
    QPointer<QLabel> _placeholder;
    // Single-shot: the frame's refresh, and the end of a held bridge message.
    QTimer* _frame = nullptr;
    QTimer* _hold_end = nullptr;
    std::unique_ptr<SafFolder> _saf;
    QPointer<QWindow> _window;
    bool _stale = false;
    bool _share_stale = false;
    int _refreshes = 0;

    QDeadlineTimer _share_hold{QDeadlineTimer::Forever};
    bool _share_held = false;
};
