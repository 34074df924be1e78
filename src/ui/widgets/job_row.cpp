#include "ui/widgets/job_row.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/wrap_label.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using DM = DownloadManager;

namespace {

void set_text(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void set_text(ElideLabel* label, const QString& text)
{
    label->setText(text);
}

// A button that goes away while it has the focus hands it to its row when
// the row takes focus, else to nothing: Qt would pass it on to the next
// control of the window (the footer's downloads button).
void set_shown(QPushButton* button, bool shown, QWidget* row)
{
    if (!shown && button->hasFocus()) {
        if (row->focusPolicy() & Qt::TabFocus)
            row->setFocus(Qt::OtherFocusReason);
        else
            button->clearFocus();
    }
    button->setVisible(shown);
}

void set_text(QPushButton* button, const QString& text)
{
    if (button->text() != text)
        button->setText(text);
}

// Whole percent, truncated; from the integers, so 29 of 100 gives 29 and not
// the 28 that 0.29 * 100 would truncate to.
int percent(const DownloadManager::Job& job)
{
    if (job.total <= 0)
        return 0;
    return int(std::clamp<qint64>(job.received * 100 / job.total, 0, 100));
}

}  // namespace

JobRow::JobRow(QWidget* parent)
    : QFrame(parent)
{
}

void JobRow::setup(AppServices* services, DownloadManager::JobPtr job)
{
    _services = services;
    _job = std::move(job);
    if (!_title)
        _build();
    _shown_status.clear();
    refresh();
}

void JobRow::_build()
{
    AppTheme::style_panel(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    _title = new ElideLabel(QString(), AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    _title->setObjectName(QStringLiteral("JobTitle"));
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(_title);

    _status = new WrapLabel;
    _status->setObjectName(QStringLiteral("JobStatus"));
    AppTheme::set_font_size(_status, AppTheme::FONT_BODY);
    layout->addWidget(_status);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("JobProgress"));
    _progress->setRange(0, PROGRESS_STEPS);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(8);
    AppTheme::style_progress(_progress);
    layout->addWidget(_progress);

    _detail = new WrapLabel(QStringLiteral(" "));
    _detail->setObjectName(QStringLiteral("JobDetail"));
    AppTheme::set_font_size(_detail, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(_detail, AppTheme::TEXT_DIM);
    layout->addWidget(_detail);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    _retry = new QPushButton(QStringLiteral("Повторить"));
    _retry->setObjectName(QStringLiteral("JobRetry"));
    AppTheme::style_button_primary(_retry, AppTheme::FONT_SMALL);
    _stop = new QPushButton(QStringLiteral("Стоп"));
    _stop->setObjectName(QStringLiteral("JobStop"));
    _stop->setToolTip(QStringLiteral("Остановить загрузку"));
    AppTheme::style_button_danger(_stop, AppTheme::FONT_SMALL);
    buttons->addWidget(_retry);
    buttons->addWidget(_stop);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(_retry, &QPushButton::clicked, this, &JobRow::_on_retry);
    connect(_stop, &QPushButton::clicked, this, &JobRow::_on_stop);
}

DownloadManager* JobRow::_manager() const
{
    return _services ? _services->downloads.data() : nullptr;
}

void JobRow::_on_retry()
{
    if (DragState::was_drag())
        return;
    if (DownloadManager* manager = _manager())
        manager->retry(_job);
    refresh();
}

void JobRow::_on_stop()
{
    if (DragState::was_drag())
        return;
    if (DownloadManager* manager = _manager())
        manager->cancel(_job);
    refresh();
}

void JobRow::refresh()
{
    if (!_title)
        return;
    if (!_job) {
        set_text(_title, QStringLiteral("карта"));
        set_text(_status, QString());
        set_text(_detail, QStringLiteral(" "));
        _progress->setVisible(false);
        set_shown(_retry, false, this);
        set_shown(_stop, false, this);
        return;
    }
    const DM::Job& job = *_job;
    const QString& status = job.status;

    set_shown(_retry, status == DM::STATUS_FAILED || status == DM::STATUS_STOPPED, this);
    set_text(_retry, retry_text(job));
    set_shown(_stop, status == DM::STATUS_QUEUED || status == DM::STATUS_DOWNLOADING, this);

    set_text(_title, job.display_name());
    set_text(_status, QStringLiteral("%1 · %2").arg(place_text(job.target_id), status_text(job)));
    _progress->setVisible(status != DM::STATUS_SKIPPED);
    _progress->setValue(int(std::lround(job.progress() * PROGRESS_STEPS)));

    if (status != _shown_status) {
        AppTheme::set_text_color(_status, status_color(status));
        _shown_status = status;
    }
    set_text(_detail, detail_text(job));
}

QString JobRow::status_text(const DownloadManager::Job& job)
{
    const QString& status = job.status;
    if (status == DM::STATUS_QUEUED)
        return QStringLiteral("в очереди");
    if (status == DM::STATUS_DOWNLOADING)
        return QStringLiteral("скачивание %1%").arg(percent(job));
    if (status == DM::STATUS_INSTALLING)
        return QStringLiteral("распаковка");
    if (status == DM::STATUS_DONE)
        return QStringLiteral("готово");
    if (status == DM::STATUS_SKIPPED)
        return QStringLiteral("уже скачана");
    if (status == DM::STATUS_STOPPED)
        return QStringLiteral("остановлено");
    return QStringLiteral("ошибка");
}

QString JobRow::place_text(const QString& target_id)
{
    if (target_id == DM::TARGET_INBOX)
        return QStringLiteral("во «входящие»");
    return AppSettings::target_label(target_id);
}

QColor JobRow::status_color(const QString& status)
{
    if (status == DM::STATUS_DONE || status == DM::STATUS_SKIPPED)
        return AppTheme::SUCCESS;
    if (status == DM::STATUS_FAILED)
        return AppTheme::DANGER;
    if (status == DM::STATUS_STOPPED)
        return AppTheme::WARNING;
    return AppTheme::TEXT_MUTED;
}

QString JobRow::detail_text(const DownloadManager::Job& job)
{
    QStringList parts;
    if (job.total > 0)
        parts << QStringLiteral("%1 из %2").arg(BSUtil::format_bytes(job.received),
                                                BSUtil::format_bytes(job.total));
    else if (job.received > 0)
        parts << BSUtil::format_bytes(job.received);
    if (job.used_chunks)
        parts << QStringLiteral("докачка кусками");
    if (!job.zip_path.isEmpty()
        && (job.status == DM::STATUS_FAILED || job.status == DM::STATUS_STOPPED)
        && QFileInfo::exists(job.zip_path))
        parts << QStringLiteral("частичный файл: ") + job.zip_path;
    if (!job.warning.isEmpty())
        parts << job.warning;
    if (!job.error.isEmpty())
        parts << job.error;
    // A single blank keeps the line, and so the row, at its height.
    return parts.isEmpty() ? QStringLiteral(" ") : parts.join(QStringLiteral(" · "));
}

QString JobRow::retry_text(const DownloadManager::Job& job)
{
    if (job.received > 0)
        return QStringLiteral("Повторить (докачать %1)").arg(BSUtil::format_bytes(job.received));
    return QStringLiteral("Повторить");
}
