/*
 * Shows the download queue as a scrolling list of job cards, with a summary, bulk actions and a
 * section that moves downloaded maps on to Song Beater. Manager signals don't redraw directly:
 * _changed() sets stale flags and starts a single-shot timer, and _on_frame() then refreshes once
 * for the whole burst. While the screen is out of sight the flags stay set, and an expose, an
 * activation or showEvent() catches up. JobList binds a small pool of cards to the jobs near the
 * view. Status messages in the share section may be held for a time, during which
 * _update_share_section() leaves the text alone.
 */
#include "ui/screens/downloads_screen.h"

#include "app/app_services.h"
#include "platform/saf_folder.h"
#include "library/quest_paths.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/job_row.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

using DM = DownloadManager;

// The list of jobs as one tall widget whose cards exist only near the view:
// a card is bound to a job while the job is in or close to the view, and
// handed to another job when it leaves. Cards of one height make the place
// of every job a matter of arithmetic.
class JobList : public QWidget {
public:
    // Cards made beyond the view on either side, and kept spare.
    static constexpr int MARGIN_ROWS = 4;
    static constexpr int SPARE_ROWS = 12;
    // Assumed while the view has no height yet (never shown).
    static constexpr int FALLBACK_VIEW = 720;

    // Scrolling moves this widget inside the viewport without resizing it, so the scroll bar's
    // signals are what tell it to bind other cards.
    JobList(DragScrollContainer* scroll, QWidget* parent = nullptr)
        : QWidget(parent), _scroll(scroll)
    {
        // With a fixed vertical policy the layout gives exactly the sizeHint() height, the height
        // of the whole list. The scroll range therefore covers jobs that have no card at the
        // moment.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { place(); });
        connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int) { place(); });
    }

    // The screen copies its services here again on each _refresh_jobs(), before set_jobs() can
    // bind a card with them.
    QPointer<AppServices> services;
    std::function<void(const QString&)> on_folder;

    // True when the list of jobs differs from the one shown.
    bool set_jobs(const QList<DM::JobPtr>& jobs)
    {
        if (same(jobs))
            return false;
        _jobs = jobs;
        // Maps a job to its place in _jobs, so that place(), rows() and show_job() need no search.
        // It must be rebuilt together with _jobs: a bound job missing from it reads as -1, which
        // is how place() notices that its card is free.
        _index.clear();
        _index.reserve(_jobs.size());
        for (qsizetype i = 0; i < _jobs.size(); ++i)
            _index.insert(_jobs.at(i).get(), int(i));
        // The first index computed in place() is never below 0, so -1 can't match and the next
        // place() does its full pass even if the range of rows is the same as before.
        _placed_first = -1;
        updateGeometry();
        place();
        return true;
    }

    // Updates only the bound cards; a job without one gets its current state from setup() when it
    // comes near the view.
    void refresh_rows()
    {
        for (JobRow* row : std::as_const(_bound))
            row->refresh();
        // The cards' height follows the interface's scale.
        if (measure() != _measured) {
            updateGeometry();
            _placed_first = -1;
            place();
        }
    }

    QList<JobRow*> rows() const
    {
        // A hash has no useful order, so the cards are sorted by their job's place in the list.
        QList<std::pair<int, JobRow*>> order;
        order.reserve(_bound.size());
        for (auto it = _bound.constBegin(); it != _bound.constEnd(); ++it)
            order.append({_index.value(it.key(), -1), it.value()});
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<JobRow*> out;
        out.reserve(order.size());
        for (const auto& [index, row] : order)
            out.append(row);
        return out;
    }

    JobRow* row_for(const DM::Job* job) const { return _bound.value(job, nullptr); }

    void show_job(const DM::JobPtr& job)
    {
        // A job that is not in the list gives -1 and leaves the scroll position as it was.
        const int index = _index.value(job.get(), -1);
        if (index < 0)
            return;
        // The list's own offset inside the scrolled content is added, since other things may stand
        // above it. The scroll bar limits the value to its range, so a job near the end may not
        // reach the top of the view.
        const int top = mapTo(_scroll->widget(), QPoint(0, 0)).y() + index * step();
        _scroll->verticalScrollBar()->setValue(top);
        // setValue() emits nothing when the value stays the same, so the cards are placed
        // explicitly; after a real move this call finds the range already placed and returns.
        place();
    }

    // Distance from the top of one card to the top of the next. place(), sizeHint() and show_job()
    // must all use it, or cards and scroll positions drift apart.
    int step() const { return measure() + gap(); }

    QSize sizeHint() const override
    {
        const int count = int(_jobs.size());
        // There is no gap after the last card: three cards of 90 with a gap of 10 take 3 * 100 -
        // 10 = 290.
        return {0, count == 0 ? 0 : count * step() - gap()};
    }

    // Binds cards to the jobs in and near the view.
    void place()
    {
        const int count = int(_jobs.size());
        const int pitch = step();
        const int view = _scroll->viewport()->height() > 0 && _scroll->isVisible() ? _scroll->viewport()->height()
                                                                                   : AppTheme::px(FALLBACK_VIEW);
        // The list's top relative to the viewport goes negative as it scrolls up, so the negated
        // value is how far into the list the view begins.
        const int top = -mapTo(_scroll->viewport(), QPoint(0, 0)).y();
        // With a pitch of 100, a view of 720 and top at 1000, the view covers rows 10 to 17 and
        // the margin widens that to 6 to 21. Clamping handles both ends of the list. An empty list
        // gives 0 to -1, so every card is released and the binding loop doesn't run.
        const int first = count == 0 ? 0 : std::clamp(top / pitch - MARGIN_ROWS, 0, count - 1);
        const int last = count == 0 ? -1 : std::clamp((top + view) / pitch + MARGIN_ROWS, 0, count - 1);
        // Scroll signals come far more often than the range changes, so most calls can end here.
        // Card height is not part of this test, which is why refresh_rows() resets _placed_first
        // when the height changes.
        if (first == _placed_first && last == _placed_last && width() == _placed_width)
            return;
        _placed_first = first;
        _placed_last = last;
        _placed_width = width();
        _measured = measure();

        // Cards that left the range are released before new ones are bound, so the loop below can
        // reuse them at once. Jobs no longer in the list have index -1, below any first, and are
        // released here too.
        for (auto it = _bound.begin(); it != _bound.end();) {
            const int index = _index.value(it.key(), -1);
            if (index >= first && index <= last) {
                ++it;
                continue;
            }
            JobRow* row = it.value();
            row->hide();
            _spare.append(row);
            it = _bound.erase(it);
        }
        for (int i = first; i <= last; ++i) {
            const DM::JobPtr& job = _jobs.at(i);
            // A card already bound to the job is kept and only moved; setup() runs just for a card
            // that changes jobs.
            JobRow* row = _bound.value(job.get(), nullptr);
            if (!row) {
                row = _spare.isEmpty() ? make_row() : _spare.takeLast();
                row->setup(services, job);
                _bound.insert(job.get(), row);
            }
            // Cards are positioned by hand, not by a layout: row i sits at i * pitch and has the
            // common height.
            row->setGeometry(0, i * pitch, width(), _measured);
            if (row->isHidden())
                row->show();
        }
        // A tall view that shrinks would otherwise leave a large pool of hidden cards behind.
        // deleteLater() matters because place() may be running from a signal or event that
        // involves a card.
        while (_spare.size() > SPARE_ROWS)
            _spare.takeLast()->deleteLater();
    }

protected:
    // A new width must reach the cards, since no layout stretches them; place() sees it through
    // _placed_width.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // Until now the range was computed from the assumed height, so it is worked out afresh
        // with the real one.
        _placed_first = -1;
        place();
    }

private:
    // Compares the jobs themselves and their order, not their state: progress inside a job is no
    // difference and is left to refresh_rows().
    bool same(const QList<DM::JobPtr>& jobs) const
    {
        if (jobs.size() != _jobs.size())
            return false;
        for (qsizetype i = 0; i < jobs.size(); ++i)
            if (jobs.at(i) != _jobs.at(i))
                return false;
        return true;
    }

    JobRow* make_row()
    {
        auto* row = new JobRow(this);
        // on_folder is looked up when the signal arrives, so it may be assigned after cards have
        // been made.
        connect(row, &JobRow::folder_requested, this, [this](const QString& folder) {
            if (on_folder)
                on_folder(folder);
        });
        return row;
    }

    // A card's height: every card has the same, whatever its job shows.
    int measure() const
    {
        // The probe is a hidden card without a job, made on first use and kept for measuring only;
        // it never enters _bound or _spare. Making a child from a const method is what needs the
        // const_cast and the mutable field.
        if (!_probe) {
            _probe = new JobRow(const_cast<JobList*>(this));
            _probe->setup(nullptr, nullptr);
            _probe->hide();
        }
        // Hidden, it is polished only when asked; its style sets its padding.
        _probe->ensurePolished();
        // At least 1, so that the pitch place() divides by does not become zero through an empty
        // size hint.
        return std::max(1, _probe->sizeHint().height());
    }

    static int gap() { return AppTheme::px(AppTheme::GAP); }

    DragScrollContainer* _scroll;
    QList<DM::JobPtr> _jobs;
    QHash<const DM::Job*, int> _index;
    // A card is either here, under the job it shows, or hidden in _spare, never in both.
    QHash<const DM::Job*, JobRow*> _bound;
    QList<JobRow*> _spare;
    mutable JobRow* _probe = nullptr;
    int _placed_first = -1;
    int _placed_last = -1;
    int _placed_width = -1;
    // Card height used by the last full place(); refresh_rows() compares it with a new measurement
    // to notice a change of scale.
    int _measured = 0;
};

DownloadsScreen::DownloadsScreen(QWidget* parent)
    : Screen(parent)
{
    // A replaceable callable that returns whether the folder was opened; _on_open_folder() treats
    // an empty one as a failure.
    open_folder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
}

// Destroying _saf needs the complete SafFolder type, which this file includes.
DownloadsScreen::~DownloadsScreen() = default;

QString DownloadsScreen::screen_title() const
{
    return QStringLiteral("Загрузки");
}

QString DownloadsScreen::screen_subtitle() const
{
    return QStringLiteral("скачивание и распаковка карт");
}

// Null when there are no services or no manager, so callers check it each time.
DownloadManager* DownloadsScreen::_manager() const
{
    return services ? services->downloads.data() : nullptr;
}

// The order matters towards the end: the final refresh(true) uses the list, the labels and _saf,
// so all of them must exist by then. The manager's signals are connected only here, so the
// services have to be set before this runs.
void DownloadsScreen::build()
{
    QFrame* panel = make_panel();
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(10);

    // Its lines are kept whatever the counts, so the buttons below never move.
    _summary = new LinesLabel(2);
    _summary->setObjectName(QStringLiteral("Summary"));
    AppTheme::set_font_size(_summary, AppTheme::FONT_BODY);
    AppTheme::set_text_color(_summary, AppTheme::TEXT);
    panel_layout->addWidget(_summary);

    QWidget* buttons = make_flow_row();
    _stop_all = make_button(QStringLiteral("Остановить все"));
    AppTheme::style_button_danger(_stop_all);
    _clear = make_button(QStringLiteral("Убрать завершённые"));
    _retry_failed = make_button(QStringLiteral("Повторить все с ошибкой"));
    _settings = make_button(QStringLiteral("Папки и права"));
    _open_folder = make_button(QStringLiteral("Открыть папку"));
    _open_folder->setVisible(JobRow::offers_folder());
    _share = make_button(QStringLiteral("Перенести в Song Beater"), true);
    _share->setVisible(false);
    // The bridge's button comes last: it shows or hides without moving the others.
    for (QPushButton* button : {_stop_all, _clear, _retry_failed, _settings, _open_folder, _share})
        buttons->layout()->addWidget(button);
    panel_layout->addWidget(buttons);

    _folder = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _folder->setObjectName(QStringLiteral("Folder"));
    // An ignored horizontal policy keeps a long path from widening the screen; the label takes the
    // width it is given.
    _folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    panel_layout->addWidget(_folder);

    _share_status = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::ACCENT);
    _share_status->setObjectName(QStringLiteral("ShareStatus"));
    _share_status->setVisible(false);
    panel_layout->addWidget(_share_status);

    _explanation = make_wrapped_label(
        QStringLiteral("Файлы сначала скачиваются во временную папку приложения, затем "
                       "распаковываются в выбранную папку карт. SHA-1 Info.dat сверяется с "
                       "BeatSaver: при расхождении в строке появится предупреждение."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    panel_layout->addWidget(_explanation);
    body()->addWidget(panel);

    ScrollList scroll = make_scroll();
    _scroll = scroll.scroll;
    // The bar's place is kept even when there is nothing to scroll, so the
    // cards do not narrow when the list grows past the view.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _list = scroll.list;
    _list_layout = scroll.layout;
    // Keeps the cards off the scroll bar.
    _list_layout->setContentsMargins(0, 0, 8, 0);
    _jobs = new JobList(_scroll);
    _jobs->services = services;
    _jobs->on_folder = [this](const QString& folder) { _on_open_folder(folder); };
    _list_layout->addWidget(_jobs);
    body()->addWidget(_scroll, 1);

    connect(_stop_all, &QPushButton::clicked, this, &DownloadsScreen::_on_stop_all);
    connect(_clear, &QPushButton::clicked, this, &DownloadsScreen::_on_clear_finished);
    connect(_retry_failed, &QPushButton::clicked, this, &DownloadsScreen::_on_retry_failed);
    connect(_settings, &QPushButton::clicked, this, [this] { go_to(TARGET_SETTINGS); });
    connect(_share, &QPushButton::clicked, this, &DownloadsScreen::_on_share);
    // _folder_real is read at the click, so the button follows later changes made by
    // _update_folder().
    connect(_open_folder, &QPushButton::clicked, this, [this] { _on_open_folder(_folder_real); });

    _saf = std::make_unique<SafFolder>();
    connect(_saf.get(), &SafFolder::copy_progress, this, &DownloadsScreen::_on_copy_progress);
    connect(_saf.get(), &SafFolder::copy_result, this, &DownloadsScreen::_on_copy_result);
    connect(_saf.get(), &SafFolder::file_manager_result, this,
            &DownloadsScreen::_on_file_manager_result);

    _frame = new QTimer(this);
    _frame->setObjectName(QStringLiteral("RefreshFrame"));
    _frame->setSingleShot(true);
    connect(_frame, &QTimer::timeout, this, &DownloadsScreen::_on_frame);
    _hold_end = new QTimer(this);
    _hold_end->setObjectName(QStringLiteral("MessageHoldEnd"));
    _hold_end->setSingleShot(true);
    connect(_hold_end, &QTimer::timeout, this, [this] {
        // Dropping the flag before the refresh lets _update_share_section() put the section's
        // usual text back.
        _share_held = false;
        _changed(true);
    });

    if (DownloadManager* manager = _manager()) {
        // Progress and state of every job; an end may also fill the inbox.
        connect(manager, &DownloadManager::job_updated, this, [this](const DM::JobPtr&) { _changed(); });
        connect(manager, &DownloadManager::job_added, this, [this](const DM::JobPtr&) { _changed(); });
        // A finished download may change the number of maps waiting in the inbox, so the share
        // section is marked stale along with the list.
        connect(manager, &DownloadManager::job_finished, this, [this](const DM::JobPtr&) { _changed(true); });
    }
    // Access may have been granted and the inbox emptied while away.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) { _changed(true); });

    _update_folder();
    refresh(true);
}

// Records that something changed and starts the refresh timer if it isn't running. A running timer
// is not restarted, so a steady stream of progress signals can't keep postponing the refresh. Out
// of sight only the flags are set.
void DownloadsScreen::_changed(bool share)
{
    _stale = true;
    // Once requested, a share update stays requested until it is done, even if later changes
    // concern only the jobs.
    _share_stale = _share_stale || share;
    if (_frame && !_frame->isActive() && seen(this))
        _frame->start(std::max(0, timing.refresh_coalesce_ms));
}

void DownloadsScreen::_on_frame()
{
    // Out of sight meanwhile: the next expose, activation or show catches up.
    if (!seen(this) || !_stale)
        return;
    // The share section asks the platform about access and counts the inbox, so plain progress
    // updates skip it.
    if (_share_stale) {
        _share_stale = false;
        _update_share_section();
    }
    _refresh_jobs(false);
}

// Keeps the event filter on the native window the screen currently lives in. The handle may not
// exist before the first show and may differ after a move to another window, so showEvent() checks
// it each time.
void DownloadsScreen::_watch_window()
{
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    if (handle == _window)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = handle;
    if (_window)
        _window->installEventFilter(this);
}

bool DownloadsScreen::eventFilter(QObject* watched, QEvent* event)
{
    // Back in sight: whatever changed while the window was covered shows now.
    if (watched == _window && event->type() == QEvent::Expose && _stale && _frame && !_frame->isActive()) {
        QPointer<DownloadsScreen> self(this);
        // An event filter runs before the window handles the event itself, so the catch-up waits
        // for the next turn of the event loop. _stale is tested again there because a refresh may
        // have happened in between.
        QTimer::singleShot(0, this, [self] {
            if (self && self->_stale)
                self->_changed();
        });
    }
    return Screen::eventFilter(watched, event);
}

void DownloadsScreen::changeEvent(QEvent* event)
{
    Screen::changeEvent(event);
    // A new scale changes the cards' height.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        _changed();
}

void DownloadsScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    // No timer means build() has not run, so there is nothing to update.
    if (!_frame)
        return;
    _watch_window();
    // The folders may have been set meanwhile; rows may have aged while hidden.
    _update_folder();
    refresh();
}

void DownloadsScreen::resizeEvent(QResizeEvent* event)
{
    Screen::resizeEvent(event);
    // The summary's room follows the width alone, never its counts: one line
    // where the longest summary fits, two where it may not.
    if (_summary)
        _summary->set_lines(width() >= AppTheme::px(SUMMARY_ONE_LINE_WIDTH) ? 1 : 2);
}

void DownloadsScreen::hideEvent(QHideEvent* event)
{
    Screen::hideEvent(event);
    // _stale is left as it is, so a refresh cancelled here is not forgotten.
    if (_frame)
        _frame->stop();
}

bool DownloadsScreen::is_refreshing() const
{
    return _frame && seen(this);
}

bool DownloadsScreen::refresh_pending() const
{
    return _frame && _frame->isActive();
}

QList<JobRow*> DownloadsScreen::rows() const
{
    return _jobs ? _jobs->rows() : QList<JobRow*>();
}

JobRow* DownloadsScreen::row_for(const DownloadManager::JobPtr& job) const
{
    return _jobs && job ? _jobs->row_for(job.get()) : nullptr;
}

void DownloadsScreen::show_job(const DownloadManager::JobPtr& job)
{
    if (_jobs)
        _jobs->show_job(job);
}

// Immediate and complete update, bypassing the timer: the share section first, then the jobs. Does
// nothing before build() or without a manager.
void DownloadsScreen::refresh(bool rebuild)
{
    if (!_list || !_manager())
        return;
    _share_stale = false;
    _update_share_section();
    _refresh_jobs(rebuild);
}

void DownloadsScreen::_refresh_jobs(bool rebuild)
{
    DownloadManager* manager = _manager();
    if (!_list || !manager)
        return;
    // This pass covers whatever was pending, so the flag and the timer are both cleared; otherwise
    // the same refresh would run again a moment later.
    _stale = false;
    ++_refreshes;
    if (_frame)
        _frame->stop();

    const QList<DM::JobPtr>& jobs = manager->jobs;
    int done = 0, failed = 0, stopped = 0, skipped = 0, running = 0;
    for (const DM::JobPtr& job : jobs) {
        switch (job->status) {
        case JobStatus::Done:
            ++done;
            break;
        case JobStatus::Failed:
            ++failed;
            break;
        case JobStatus::Stopped:
            ++stopped;
            break;
        case JobStatus::Skipped:
            ++skipped;
            break;
        // Any status not named above counts as in progress. With 5 jobs, of which 2 are done and 1
        // failed, the summary shows 2 in progress. Skipped jobs are in the total but get their own
        // figure only when there are some.
        default:
            ++running;
        }
    }
    QString summary = QStringLiteral("Всего: %1 · в работе: %2 · готово: %3 · остановлено: %4 · с ошибкой: %5")
                          .arg(QString::number(jobs.size()), QString::number(running), QString::number(done),
                               QString::number(stopped), QString::number(failed));
    if (skipped > 0)
        summary += QStringLiteral(" · уже скачано: %1").arg(skipped);

    // Must precede set_jobs(), which may bind new cards at once and hands them these services.
    _jobs->services = services;
    const bool changed = _jobs->set_jobs(jobs);
    _show_placeholder(jobs.isEmpty());
    // After a rebuild or a change of the list the summary shows the counts, even if they are all
    // zero. The invitation to download something appears on a later refresh that finds the list
    // still empty.
    if (rebuild || changed) {
        _summary->setText(summary);
        return;
    }
    _jobs->refresh_rows();
    if (jobs.isEmpty())
        summary = QStringLiteral("Очередь пуста — скачай карту из поиска или из закладок");
    _summary->setText(summary);
}

// Swaps the list and the note that stands in for it when there are no jobs.
void DownloadsScreen::_show_placeholder(bool shown)
{
    _jobs->setVisible(!shown);
    if (!shown) {
        if (_placeholder) {
            // deleteLater() acts only on return to the event loop, so the note is first taken out
            // of the layout and hidden to free its room at once. Clearing the pointer makes the
            // next empty list create a new note.
            _list_layout->removeWidget(_placeholder);
            _placeholder->hide();
            _placeholder->deleteLater();
            _placeholder = nullptr;
        }
        return;
    }
    // After "Убрать завершённые" the list is empty, yet it is not true that
    // nothing was ever downloaded.
    DownloadManager* manager = _manager();
    const QString text = manager && manager->had_jobs() ? PLACEHOLDER_CLEARED : PLACEHOLDER_NEVER;
    if (!_placeholder) {
        _placeholder = make_wrapped_label(text);
        _placeholder->setObjectName(QStringLiteral("Placeholder"));
        _list_layout->addWidget(_placeholder);
    } else if (_placeholder->text() != text) {
        _placeholder->setText(text);
    }
}

// Keeps two forms of the same folder: a readable path for the label and tooltip, and the resolved
// one in _folder_real for opening it.
void DownloadsScreen::_update_folder()
{
    DownloadManager* manager = _manager();
    if (!manager || !_folder)
        return;
    const QString target = services->default_target_id();
    const QString dest = manager->destination_for(target);
    _folder_real = QuestPaths::resolve(dest);
    const QString text = QStringLiteral("Папка карт: %1").arg(QuestPaths::shown_path(dest));
    _folder->setText(text);
    _folder->setToolTip(text);
}

// Chooses between three states: with access the button copies the maps, with just a file manager
// it opens their folder, and with neither it is hidden. A held message survives in each state
// until its time is up.
void DownloadsScreen::_update_share_section()
{
    const bool available = _saf->is_available();
    const bool granted = available && _saf->has_access();
    const bool file_manager = available && _saf->has_file_manager();

    if (!granted && !file_manager) {
        _share->setVisible(false);
        if (_share_held && !_share_hold.hasExpired())
            return;
        _share_held = false;
        _set_share_status(QString());
        return;
    }

    const int maps = int(QuestPaths::inbox_maps().size());
    const QString text = granted ? QStringLiteral("Перенести в Song Beater (%1)").arg(maps)
                                 : QStringLiteral("Открыть папку с картами (%1)").arg(maps);
    if (_share->text() != text)
        _share->setText(text);
    // With an empty inbox the button stays in view but disabled. This also enables it again after
    // _on_share() has disabled it for a copy.
    _share->setEnabled(maps > 0);
    _share->setVisible(true);

    if (_share_held && !_share_hold.hasExpired())
        return;
    _share_held = false;
    if (maps == 0)
        _set_share_status(QStringLiteral("Во «входящей» папке пусто: скачанные для Song Beater карты кладутся туда."));
    else if (granted)
        _set_share_status(QStringLiteral("Готово к переносу: %1")
                              .arg(_saf->folder_summary(QuestPaths::resolve(QuestPaths::inbox_dir()))));
    else
        _set_share_status(QuestPaths::file_manager_hint());
}

void DownloadsScreen::_set_share_status(const QString& text)
{
    if (_share_status->text() != text)
        _share_status->setText(text);
    _share_status->setVisible(!text.isEmpty());
}

void DownloadsScreen::_hold_share_status(const QString& text)
{
    _set_share_status(text);
    _share_held = true;
    const auto hold = std::chrono::milliseconds(std::lround(timing.message_hold * 1000.0));
    _share_hold.setRemainingTime(hold);
    // The section's own text returns when the hold ends, not at a periodic refresh.
    if (_hold_end)
        _hold_end->start(hold + std::chrono::milliseconds(1));
}

void DownloadsScreen::_on_stop_all()
{
    DownloadManager* manager = _manager();
    const int count = manager ? manager->stop_all() : 0;
    notify(count > 0 ? QStringLiteral("Остановлено загрузок: %1").arg(count)
                     : QStringLiteral("Останавливать нечего"));
    refresh();
}

void DownloadsScreen::_on_clear_finished()
{
    if (DownloadManager* manager = _manager())
        manager->clear_finished();
    refresh(true);
}

void DownloadsScreen::_on_retry_failed()
{
    DownloadManager* manager = _manager();
    const int count = manager ? manager->retry_failed() : 0;
    notify(count > 0 ? QStringLiteral("Повторяю загрузок: %1").arg(count)
                     : QStringLiteral("Неудачных загрузок нет"));
    refresh(true);
}

// An empty path means the folder is not known, so the request is dropped without a message.
void DownloadsScreen::_on_open_folder(const QString& real_folder)
{
    if (real_folder.isEmpty())
        return;
    if (!open_folder || !open_folder(real_folder))
        notify(QStringLiteral("Не удалось открыть папку %1").arg(real_folder));
}

// Makes the same choice as _update_share_section(), but asks for access afresh, since it may have
// changed after the button got its text.
void DownloadsScreen::_on_share()
{
    const bool granted = _saf->is_available() && _saf->has_access();
    if (!granted) {
        if (!_saf->open_folder(QuestPaths::inbox_dir_rel())) {
            _hold_share_status(QStringLiteral("Системный файловый менеджер недоступен"));
            return;
        }
        _share_held = false;
        _set_share_status(QuestPaths::file_manager_hint());
        return;
    }
    // Disabled while the copy runs, so a second press can't start another one;
    // _update_share_section() enables it again.
    _share->setEnabled(false);
    _share_held = false;
    _set_share_status(QStringLiteral("Переношу карты в Song Beater…"));
    if (!_saf->copy_to_song_beater(QuestPaths::resolve(QuestPaths::inbox_dir()), true)) {
        // The message is held first, so that the section update that follows restores the button
        // without overwriting the text.
        _hold_share_status(QStringLiteral("Плагин доступа к папке Song Beater недоступен"));
        _update_share_section();
    }
}

void DownloadsScreen::_on_copy_progress(int done, int total, const QString& name)
{
    _share_held = false;
    _set_share_status(QStringLiteral("Переношу %1 из %2: %3")
                          .arg(QString::number(done), QString::number(total), name));
}

void DownloadsScreen::_on_copy_result(bool, int, int, const QString& message)
{
    notify(message);
    // Counts the inbox again after the copy, which corrects the number on the button and its
    // enabled state.
    _update_share_section();
}

void DownloadsScreen::_on_file_manager_result(bool ok, const QString& message)
{
    // Success needs no message: the hint set by _on_share() stays in place.
    if (!ok)
        _hold_share_status(message);
}
