#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "library/download_manager.h"

class AppServices;
class ElideLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

// Plain text in a fixed number of lines: wrapped at word boundaries, the
// last line cut with an ellipsis when the text needs more, the whole text
// then in the tooltip. Its height never follows the text, so nothing below it
// moves when the text changes.
class LinesLabel : public QWidget {
    Q_OBJECT
public:
    explicit LinesLabel(int lines, QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    int lines() const { return _lines; }
    void set_lines(int lines);
    // Whether the text needs more lines than the label has.
    bool is_cut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _lay_out() const;

    QString _text;
    int _lines = 1;
    mutable bool _laid = false;
    mutable bool _cut = false;
    mutable QStringList _shown;
};

// One job of the download queue as a card: title and status line with one
// action beside them (retry, "Стоп" or "Открыть папку", in a place of its
// own), the progress bar and the detail line. The card keeps one height whatever its job does, so a list of
// them never jumps; refresh() touches nothing when the job has not changed,
// so the downloads screen can call it for every shown row several times a
// second.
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
    static QColor status_color(JobStatus status);
    static QString detail_text(const DownloadManager::Job& job);
    static QString retry_text(const DownloadManager::Job& job);
    // Off the headset a finished row offers to open its folder.
    static bool offers_folder();

    ElideLabel* title_label() const { return _title; }
    ElideLabel* status_label() const { return _status; }
    QProgressBar* progress_bar() const { return _progress; }
    LinesLabel* detail_label() const { return _detail; }
    QPushButton* retry_button() const { return _retry; }
    QPushButton* stop_button() const { return _stop; }
    QPushButton* folder_button() const { return _folder; }

    static constexpr int PROGRESS_STEPS = 1000;  // the bar runs from 0 to 1 in steps of 0.001
    static constexpr int DETAIL_LINES = 2;

Q_SIGNALS:
    // "Открыть папку" was pressed on a finished row.
    void folder_requested(const QString& folder);

private:
    // What the row shows of its job; the row is redrawn only when it changes.
    struct Seen {
        const DownloadManager::Job* job = nullptr;
        JobStatus status = JobStatus::Queued;
        qint64 received = -1;
        qint64 total = -1;
        bool used_chunks = false;
        bool partial = false;
        QString name;
        QString target_id;
        QString warning;
        QString error;
        QString folder;
        bool operator==(const Seen&) const = default;
    };
    Seen _seen_now() const;
    void _build();
    void _show_action(QPushButton* button);
    void _on_retry();
    void _on_stop();
    void _on_folder();
    DownloadManager* _manager() const;

    QPointer<AppServices> _services;
    DownloadManager::JobPtr _job;
    Seen _seen;
    bool _drawn = false;

    ElideLabel* _title = nullptr;
    ElideLabel* _status = nullptr;
    QProgressBar* _progress = nullptr;
    LinesLabel* _detail = nullptr;
    QStackedLayout* _actions = nullptr;
    QWidget* _no_action = nullptr;
    QPushButton* _retry = nullptr;
    QPushButton* _stop = nullptr;
    QPushButton* _folder = nullptr;
};
