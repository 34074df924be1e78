#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

#include "library/download_manager.h"

class AppServices;
class ElideLabel;
class QLabel;
class QProgressBar;
class QPushButton;

// One job of the download queue as a card: title, status line, progress bar,
// detail line, and the retry and stop buttons. The row keeps its job until it
// is removed; refresh() brings it up to date and touches only what changed, so
// the downloads screen can call it for every row several times a second.
class JobRow : public QFrame {
    Q_OBJECT
public:
    explicit JobRow(QWidget* parent = nullptr);

    void setup(AppServices* services, DownloadManager::JobPtr job);
    void refresh();

    DownloadManager::JobPtr job() const { return _job; }

    // Texts of a job as the row shows them.
    static QString status_text(const DownloadManager::Job& job);
    static QString place_text(const QString& target_id);
    static QColor status_color(const QString& status);
    static QString detail_text(const DownloadManager::Job& job);
    static QString retry_text(const DownloadManager::Job& job);

    ElideLabel* title_label() const { return _title; }
    QLabel* status_label() const { return _status; }
    QProgressBar* progress_bar() const { return _progress; }
    QLabel* detail_label() const { return _detail; }
    QPushButton* retry_button() const { return _retry; }
    QPushButton* stop_button() const { return _stop; }

    static constexpr int PROGRESS_STEPS = 1000;  // the bar runs from 0 to 1 in steps of 0.001

private:
    void _build();
    void _on_retry();
    void _on_stop();
    DownloadManager* _manager() const;

    QPointer<AppServices> _services;
    DownloadManager::JobPtr _job;

    ElideLabel* _title = nullptr;
    QLabel* _status = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _detail = nullptr;
    QPushButton* _retry = nullptr;
    QPushButton* _stop = nullptr;
    QString _shown_status;  // the status whose colour the status line carries
};
