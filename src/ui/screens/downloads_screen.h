#pragma once

#include "library/download_manager.h"
#include "ui/shell/screen.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>

#include <memory>

class DragScrollContainer;
class JobRow;
class QPushButton;
class QTimer;
class SafFolder;

// Every job of this run with a summary; stops, retries and clears jobs, opens
// the folder settings and moves the maps gathered in the inbox on to Song
// Beater through the shared-folder bridge or the system file manager.
//
// The screen reads the job list on a timer instead of listening to the
// manager, and only while it is visible. Rows are kept per job: a refresh
// updates them in place and only adds or removes the rows of jobs that came or
// went.
class DownloadsScreen : public Screen {
    Q_OBJECT
public:
    static constexpr double REFRESH_INTERVAL = 0.4;
    // How long a failure of the bridge stays in the section's status line
    // before the periodic refresh may write over it.
    static constexpr double MESSAGE_HOLD = 8.0;

    struct Timing {
        double refresh_interval = REFRESH_INTERVAL;
        double message_hold = MESSAGE_HOLD;
    };

    explicit DownloadsScreen(QWidget* parent = nullptr);
    ~DownloadsScreen() override;

    // Set before the screen is shown; tests shrink it.
    Timing timing;

    QString screen_title() const override;
    QString screen_subtitle() const override;

    void refresh(bool rebuild = false);

    QLabel* summary_label() const { return _summary; }
    QPushButton* clear_button() const { return _clear; }
    QPushButton* retry_failed_button() const { return _retry_failed; }
    QPushButton* settings_button() const { return _settings; }
    QPushButton* share_button() const { return _share; }
    QLabel* share_status_label() const { return _share_status; }
    QLabel* explanation_label() const { return _explanation; }
    // The text shown in the list while there are no jobs; none otherwise.
    QLabel* placeholder() const { return _placeholder; }
    DragScrollContainer* scroll() const { return _scroll; }
    SafFolder* saf() const { return _saf.get(); }
    QList<JobRow*> rows() const { return _rows; }
    JobRow* row_for(const DownloadManager::JobPtr& job) const;
    bool is_refreshing() const;

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DownloadManager* _manager() const;
    bool _rows_match(const QList<DownloadManager::JobPtr>& jobs) const;
    void _sync_rows(const QList<DownloadManager::JobPtr>& jobs);
    void _update_share_section();
    void _set_share_status(const QString& text);
    void _hold_share_status(const QString& text);

    void _on_clear_finished();
    void _on_retry_failed();
    void _on_share();
    void _on_copy_progress(int done, int total, const QString& name);
    void _on_copy_result(bool ok, int copied, int failed, const QString& message);
    void _on_file_manager_result(bool ok, const QString& message);

    QLabel* _summary = nullptr;
    QPushButton* _clear = nullptr;
    QPushButton* _retry_failed = nullptr;
    QPushButton* _settings = nullptr;
    QPushButton* _share = nullptr;
    QLabel* _share_status = nullptr;
    QLabel* _explanation = nullptr;
    DragScrollContainer* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QPointer<QLabel> _placeholder;
    QTimer* _timer = nullptr;
    std::unique_ptr<SafFolder> _saf;

    QList<JobRow*> _rows;  // in the order of the manager's jobs
    QHash<const DownloadManager::Job*, JobRow*> _row_by_job;
    QDeadlineTimer _share_hold{QDeadlineTimer::Forever};
    bool _share_held = false;
};
