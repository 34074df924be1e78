/*
 * Shows one download job as a card with a title, a status line, a progress bar, a fixed number of
 * detail lines and at most one button. setup() builds the widgets once and binds a job; refresh()
 * then takes a snapshot of the job, compares it with the one last drawn and touches the widgets
 * only when they differ. The button handlers ignore a press that ended a drag; retry and stop go
 * to the download manager and are followed by a refresh, while the folder button only emits a
 * signal. The detail text sits in a LinesLabel, which wraps on demand and keeps the result until
 * its text, size, font or line count changes.
 */
#include "ui/widgets/job_row.h"

#include "catalogue/bs_util.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/plain_widget.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStringList>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using DM = DownloadManager;

namespace {

// Whole percent, truncated; from the integers, so 29 of 100 gives 29 and not
// the 28 that 0.29 * 100 would truncate to.
int percent(const DownloadManager::Job& job)
{
    // Keeps a total of zero or less out of the division; such a job reads 0.
    if (job.total <= 0)
        return 0;
    return int(std::clamp<qint64>(job.received * 100 / job.total, 0, 100));
}

bool partial_on_disk(const DownloadManager::Job& job)
{
    // The file system is asked last, so a job that is neither failed nor stopped costs no disk
    // access, although each refresh with a job comes through here.
    return !job.zip_path.isEmpty() && (job.status == JobStatus::Failed || job.status == JobStatus::Stopped)
           && QFileInfo::exists(job.zip_path);
}

}  // namespace

// ---- LinesLabel -----------------------------------------------------------

LinesLabel::LinesLabel(int lines, QWidget* parent)
    : QWidget(parent), _lines(std::max(1, lines))
{
    // The height is fixed at the hint, which counts lines and not text, so a row does not jump
    // when its text grows or shrinks.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinesLabel::setText(const QString& text)
{
    if (text == _text)
        return;
    _text = text;
    _laid = false;
    // A repaint is enough, as the size hint does not depend on the text; set_lines() has to call
    // updateGeometry() as well.
    update();
}

void LinesLabel::set_lines(int lines)
{
    lines = std::max(1, lines);
    if (lines == _lines)
        return;
    _lines = lines;
    _laid = false;
    updateGeometry();
    update();
}

bool LinesLabel::is_cut() const
{
    // _cut holds for the current text and width only after a layout, so one is made first if
    // needed.
    _lay_out();
    return _cut;
}

QSize LinesLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), fontMetrics().lineSpacing() * _lines + m.top() + m.bottom()};
}

QSize LinesLabel::minimumSizeHint() const
{
    return sizeHint();
}

// Fills _shown with up to _lines strings and sets _cut and the tooltip. It does nothing while
// _laid is true, so whatever changes the text, width, font or line count must reset that flag.
void LinesLabel::_lay_out() const
{
    if (_laid)
        return;
    _laid = true;
    _shown.clear();
    _cut = false;
    const int width = std::max(1, contentsRect().width());
    const QFontMetrics metrics(font());
    QTextLayout layout(_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < _lines; ++i) {
        QTextLine line = layout.createLine();
        // The text has run out: _shown stays shorter than _lines and the lower lines remain blank.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With two lines, the first keeps the piece that was wrapped, and the second gets
        // everything from its own start to the end of the text, shortened with an ellipsis if it
        // is too wide. simplified() turns line breaks in that rest into spaces, so it stays on one
        // line.
        if (i == _lines - 1) {
            // The last line takes the rest of the text, cut to the width.
            const QString rest = _text.mid(line.textStart()).simplified();
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            // elidedText() returns a text that fits unchanged, so any difference means something
            // was cut.
            _cut = elided != rest;
            _shown.append(elided);
            break;
        }
        _shown.append(_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // The whole text is offered as a tooltip only when part of it is missing. Layout also runs
    // from const methods such as is_cut(), hence the cast.
    const QString tip = _cut ? _text : QString();
    if (toolTip() != tip)
        const_cast<LinesLabel*>(this)->setToolTip(tip);
}

void LinesLabel::paintEvent(QPaintEvent*)
{
    _lay_out();
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    const int step = fontMetrics().lineSpacing();
    for (qsizetype i = 0; i < _shown.size(); ++i)
        painter.drawText(QRect(area.left(), area.top() + int(i) * step, area.width(), step),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _shown.at(i));
}

void LinesLabel::resizeEvent(QResizeEvent* event)
{
    _laid = false;
    QWidget::resizeEvent(event);
}

void LinesLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        _laid = false;
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

bool LinesLabel::event(QEvent* event)
{
    // The tooltip is set by the layout, so a label not yet laid out for its latest text would
    // otherwise show the previous tip.
    if (event->type() == QEvent::ToolTip)
        _lay_out();
    return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
}

// ---- JobRow -----------------------------------------------------------------

JobRow::JobRow(QWidget* parent)
    : QFrame(parent)
{
}

void JobRow::setup(AppServices* services, DownloadManager::JobPtr job)
{
    _services = services;
    _job = std::move(job);
    // _title doubles as the mark that the widgets exist: a row given another job keeps them, and
    // refresh() does nothing before they are built.
    if (!_title)
        _build();
    // Forces a full redraw for the newly bound job, whatever the last snapshot held.
    _drawn = false;
    refresh();
}

bool JobRow::offers_folder()
{
#ifdef Q_OS_ANDROID
    return false;
#else
    return true;
#endif
}

void JobRow::_build()
{
    AppTheme::style_panel(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Title and status on the left, the card's one action beside them.
    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    head->addLayout(lines, 1);

    _title = new ElideLabel(QString(), AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    _title->setObjectName(QStringLiteral("JobTitle"));
    // Ignored keeps the text's width out of the layout: a long name is elided and does not widen
    // the card.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lines->addWidget(_title);

    _status = new ElideLabel(QString(), AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
    _status->setObjectName(QStringLiteral("JobStatus"));
    _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lines->addWidget(_status);

    // The three actions share one place as tall as the tallest, so the card
    // keeps its height whichever shows, and the one shown always ends at
    // the same spot.
    _retry = new QPushButton(QStringLiteral("Повторить"));
    _retry->setObjectName(QStringLiteral("JobRetry"));
    AppTheme::style_button_primary(_retry, AppTheme::FONT_SMALL);
    _stop = new QPushButton(QStringLiteral("Стоп"));
    _stop->setObjectName(QStringLiteral("JobStop"));
    _stop->setToolTip(QStringLiteral("Остановить загрузку"));
    AppTheme::style_button_danger(_stop, AppTheme::FONT_SMALL);
    _folder = new QPushButton(QStringLiteral("Открыть папку"));
    _folder->setObjectName(QStringLiteral("JobFolder"));
    AppTheme::style_button_secondary(_folder, AppTheme::FONT_SMALL);

    auto* place = new PlainBox;
    place->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _actions = new QStackedLayout(place);
    _actions->setContentsMargins(0, 0, 0, 0);
    _no_action = new PlainBox;
    // Added first, the empty page is the current one until refresh() picks an action.
    _actions->addWidget(_no_action);
    // Each button gets a page of its own, with a stretch that pushes it to the right edge.
    // _show_action() finds the page as the button's parent, so a button must stay a direct child
    // of its page.
    for (QPushButton* button : {_retry, _stop, _folder}) {
        auto* page = new PlainBox;
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        row->addWidget(button);
        _actions->addWidget(page);
    }
    head->addWidget(place, 0, Qt::AlignVCenter);
    layout->addLayout(head);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("JobProgress"));
    _progress->setRange(0, PROGRESS_STEPS);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(8);
    AppTheme::style_progress(_progress);
    // Hidden for a skipped job, its place stays.
    QSizePolicy bar_policy = _progress->sizePolicy();
    bar_policy.setRetainSizeWhenHidden(true);
    _progress->setSizePolicy(bar_policy);
    layout->addWidget(_progress);

    _detail = new LinesLabel(DETAIL_LINES);
    _detail->setObjectName(QStringLiteral("JobDetail"));
    AppTheme::set_font_size(_detail, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(_detail, AppTheme::TEXT_DIM);
    layout->addWidget(_detail);

    connect(_retry, &QPushButton::clicked, this, &JobRow::_on_retry);
    connect(_stop, &QPushButton::clicked, this, &JobRow::_on_stop);
    connect(_folder, &QPushButton::clicked, this, &JobRow::_on_folder);
}

DownloadManager* JobRow::_manager() const
{
    // Null without services, so callers check the result before use.
    return _services ? _services->downloads.data() : nullptr;
}

void JobRow::_on_retry()
{
    if (DragState::was_drag())
        return;
    if (DownloadManager* manager = _manager())
        manager->retry(_job);
    // Shows at once whatever the call has already changed in the job.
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

void JobRow::_on_folder()
{
    if (DragState::was_drag() || !_job || _job->folder.isEmpty())
        return;
    Q_EMIT folder_requested(_job->folder);
}

void JobRow::_show_action(QPushButton* button)
{
    // A null button selects the empty page.
    QWidget* page = button ? button->parentWidget() : _no_action;
    QWidget* current = _actions->currentWidget();
    if (current == page)
        return;
    // A button that goes away while it has the focus hands it to its row
    // when the row takes focus, else to nothing: Qt would pass it on to the
    // next control of the window (the footer's downloads button).
    if (current && current->isAncestorOf(QApplication::focusWidget())) {
        if (focusPolicy() & Qt::TabFocus)
            setFocus(Qt::OtherFocusReason);
        else
            QApplication::focusWidget()->clearFocus();
    }
    // Comes after the focus has been moved: switching hides the old page, and Qt would then choose
    // the next focus itself.
    _actions->setCurrentWidget(page);
}

// Copies what the card shows, so that later changes in the job can be told from what was drawn.
// The job's address is included, so another job with equal values still counts as a change, and so
// is the partial file, which can vanish from the disk while the job's own fields stay the same.
JobRow::Seen JobRow::_seen_now() const
{
    Seen seen;
    const DM::Job& job = *_job;
    seen.job = &job;
    seen.status = job.status;
    seen.received = job.received;
    seen.total = job.total;
    seen.used_chunks = job.used_chunks;
    seen.partial = partial_on_disk(job);
    seen.name = job.display_name();
    seen.target_id = job.target_id;
    seen.warning = job.warning;
    seen.error = job.error;
    seen.folder = job.folder;
    return seen;
}

void JobRow::refresh()
{
    if (!_title)
        return;
    if (!_job) {
        _title->setText(QStringLiteral("карта"));
        _status->setText(QString());
        _detail->setText(QString());
        _progress->setVisible(false);
        _show_action(nullptr);
        // Without a job there is no snapshot to compare with, so the next job is drawn in full.
        _drawn = false;
        return;
    }
    const Seen seen = _seen_now();
    if (_drawn && seen == _seen)
        return;
    // Has to be worked out before _seen is overwritten on the next line.
    const bool status_changed = !_drawn || seen.status != _seen.status;
    _seen = seen;
    _drawn = true;

    const DM::Job& job = *_job;
    const JobStatus status = job.status;
    QPushButton* action = nullptr;
    // Failed and stopped jobs offer a retry, active ones a stop, and finished or skipped ones
    // their folder if it is known and the platform can open it. In any other case action stays
    // null and the place is left empty.
    if (status == JobStatus::Failed || status == JobStatus::Stopped) {
        action = _retry;
        const QString text = retry_text(job);
        if (_retry->text() != text)
            _retry->setText(text);
    } else if (job.is_active()) {
        action = _stop;
    } else if ((status == JobStatus::Done || status == JobStatus::Skipped) && !job.folder.isEmpty()
               && offers_folder()) {
        action = _folder;
    }
    _show_action(action);

    _title->setText(job.display_name());
    _status->setText(QStringLiteral("%1 · %2").arg(place_text(job.target_id), status_text(job)));
    _progress->setVisible(status != JobStatus::Skipped);
    // Many small steps of a download round to the same bar value, and then the bar is left alone.
    const int value = int(std::lround(job.progress() * PROGRESS_STEPS));
    if (_progress->value() != value)
        _progress->setValue(value);
    // The colour depends on the status alone, so progress updates do not set it again.
    if (status_changed)
        AppTheme::set_text_color(_status, status_color(status));
    _detail->setText(detail_text(job));
}

QString JobRow::status_text(const DownloadManager::Job& job)
{
    switch (job.status) {
    case JobStatus::Queued:
        return QStringLiteral("в очереди");
    case JobStatus::Downloading:
        return QStringLiteral("скачивание %1%").arg(percent(job));
    case JobStatus::Installing:
        return QStringLiteral("распаковка");
    case JobStatus::Done:
        return QStringLiteral("готово");
    case JobStatus::Skipped:
        return QStringLiteral("уже скачана");
    case JobStatus::Stopped:
        return QStringLiteral("остановлено");
    // Failed leaves the switch for the return below it, which also serves any value without a
    // case.
    case JobStatus::Failed:
        break;
    }
    return QStringLiteral("ошибка");
}

QString JobRow::place_text(const QString& target_id)
{
    if (target_id == DM::TARGET_INBOX)
        return QStringLiteral("во «входящие»");
    return AppSettings::target_label(target_id);
}

QColor JobRow::status_color(JobStatus status)
{
    switch (status) {
    case JobStatus::Done:
    case JobStatus::Skipped:
        return AppTheme::SUCCESS;
    case JobStatus::Failed:
        return AppTheme::DANGER;
    case JobStatus::Stopped:
        return AppTheme::WARNING;
    // Queued, downloading and installing jobs share the muted colour.
    default:
        return AppTheme::TEXT_MUTED;
    }
}

QString JobRow::detail_text(const DownloadManager::Job& job)
{
    QStringList parts;
    // With a known total the text gives both amounts, without one only what has arrived, and
    // before the first byte no size at all.
    if (job.total > 0)
        parts << QStringLiteral("%1 из %2").arg(BSUtil::format_bytes(job.received), BSUtil::format_bytes(job.total));
    else if (job.received > 0)
        parts << BSUtil::format_bytes(job.received);
    if (job.used_chunks)
        parts << QStringLiteral("докачка кусками");
    // The row speaks of the map; where the temporary file lies is no concern
    // of the player's.
    if (partial_on_disk(job))
        parts << QStringLiteral("частичный файл сохранён");
    if (!job.warning.isEmpty())
        parts << job.warning;
    if (!job.error.isEmpty())
        parts << job.error;
    // Only parts that apply were added, so no separator stands alone; with no parts the result is
    // empty and the label keeps its height.
    return parts.join(QStringLiteral(" · "));
}

QString JobRow::retry_text(const DownloadManager::Job& job)
{
    if (job.received > 0)
        return QStringLiteral("Повторить (докачать %1)").arg(BSUtil::format_bytes(job.received));
    return QStringLiteral("Повторить");
}
