#include "ui/screens/downloads_screen.h"

#include "app/app_services.h"
#include "platform/saf_folder.h"
#include "library/quest_paths.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/job_row.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using DM = DownloadManager;

DownloadsScreen::DownloadsScreen(QWidget* parent)
    : Screen(parent)
{
}

DownloadsScreen::~DownloadsScreen() = default;

QString DownloadsScreen::screen_title() const
{
    return QStringLiteral("Загрузки");
}

QString DownloadsScreen::screen_subtitle() const
{
    return QStringLiteral("скачивание и распаковка карт");
}

DownloadManager* DownloadsScreen::_manager() const
{
    return services ? services->downloads.data() : nullptr;
}

void DownloadsScreen::build()
{
    QFrame* panel = make_panel();
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(10);

    _summary = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::TEXT);
    _summary->setObjectName(QStringLiteral("Summary"));
    panel_layout->addWidget(_summary);

    QWidget* buttons = make_flow_row();
    _clear = make_button(QStringLiteral("Убрать завершённые"));
    _retry_failed = make_button(QStringLiteral("Повторить все с ошибкой"));
    _settings = make_button(QStringLiteral("Папки и права"));
    _share = make_button(QStringLiteral("Перенести в Song Beater"), true);
    _share->setVisible(false);
    for (QPushButton* button : {_clear, _retry_failed, _settings, _share})
        buttons->layout()->addWidget(button);
    panel_layout->addWidget(buttons);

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
    _list = scroll.list;
    _list_layout = scroll.layout;
    // Keeps the cards off the scroll bar.
    _list_layout->setContentsMargins(0, 0, 8, 0);
    body()->addWidget(_scroll, 1);

    connect(_clear, &QPushButton::clicked, this, &DownloadsScreen::_on_clear_finished);
    connect(_retry_failed, &QPushButton::clicked, this, &DownloadsScreen::_on_retry_failed);
    connect(_settings, &QPushButton::clicked, this, [this] { go_to(TARGET_SETTINGS); });
    connect(_share, &QPushButton::clicked, this, &DownloadsScreen::_on_share);

    _saf = std::make_unique<SafFolder>();
    connect(_saf.get(), &SafFolder::copy_progress, this, &DownloadsScreen::_on_copy_progress);
    connect(_saf.get(), &SafFolder::copy_result, this, &DownloadsScreen::_on_copy_result);
    connect(_saf.get(), &SafFolder::file_manager_result, this,
            &DownloadsScreen::_on_file_manager_result);

    _timer = new QTimer(this);
    _timer->setTimerType(Qt::CoarseTimer);
    connect(_timer, &QTimer::timeout, this, [this] { refresh(); });

    refresh(true);
}

void DownloadsScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    if (!_timer)
        return;
    _timer->setInterval(int(std::lround(timing.refresh_interval * 1000.0)));
    _timer->start();
    // Rows may have aged while hidden; no need to wait for the first tick.
    refresh();
}

void DownloadsScreen::hideEvent(QHideEvent* event)
{
    Screen::hideEvent(event);
    if (_timer)
        _timer->stop();
}

bool DownloadsScreen::is_refreshing() const
{
    return _timer && _timer->isActive();
}

JobRow* DownloadsScreen::row_for(const DownloadManager::JobPtr& job) const
{
    return _row_by_job.value(job.get(), nullptr);
}

void DownloadsScreen::refresh(bool rebuild)
{
    DownloadManager* manager = _manager();
    if (!_list || !manager)
        return;

    _update_share_section();

    const QList<DM::JobPtr> jobs = manager->jobs;
    int done = 0, failed = 0, stopped = 0, skipped = 0, running = 0;
    for (const DM::JobPtr& job : jobs) {
        if (job->status == DM::STATUS_DONE)
            ++done;
        else if (job->status == DM::STATUS_FAILED)
            ++failed;
        else if (job->status == DM::STATUS_STOPPED)
            ++stopped;
        else if (job->status == DM::STATUS_SKIPPED)
            ++skipped;
        else
            ++running;
    }
    QString summary = QStringLiteral("Всего: %1 · в работе: %2 · готово: %3 · остановлено: %4 · с ошибкой: %5")
                          .arg(jobs.size())
                          .arg(running)
                          .arg(done)
                          .arg(stopped)
                          .arg(failed);
    if (skipped > 0)
        summary += QStringLiteral(" · уже скачано: %1").arg(skipped);

    if (rebuild || !_rows_match(jobs)) {
        if (_summary->text() != summary)
            _summary->setText(summary);
        _sync_rows(jobs);
        return;
    }

    for (JobRow* row : std::as_const(_rows))
        row->refresh();
    if (jobs.isEmpty())
        summary = QStringLiteral("Очередь пуста — скачай карту из поиска или из закладок");
    if (_summary->text() != summary)
        _summary->setText(summary);
}

bool DownloadsScreen::_rows_match(const QList<DM::JobPtr>& jobs) const
{
    if (jobs.size() != _rows.size())
        return false;
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (_rows.at(i)->job() != jobs.at(i))
            return false;
    return true;
}

void DownloadsScreen::_sync_rows(const QList<DM::JobPtr>& jobs)
{
    QSet<const DM::Job*> wanted;
    for (const DM::JobPtr& job : jobs)
        wanted.insert(job.get());

    // Rows of jobs that left the list go; the others stay as they are.
    QList<JobRow*> kept;
    for (JobRow* row : std::as_const(_rows)) {
        if (wanted.contains(row->job().get())) {
            kept.append(row);
            continue;
        }
        _row_by_job.remove(row->job().get());
        _list_layout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }

    QList<JobRow*> next;
    next.reserve(jobs.size());
    for (const DM::JobPtr& job : jobs) {
        JobRow* row = _row_by_job.value(job.get(), nullptr);
        if (row) {
            row->refresh();
        } else {
            row = new JobRow;
            row->setup(services, job);
            _row_by_job.insert(job.get(), row);
        }
        next.append(row);
    }

    // New jobs are appended to the manager's list, so usually the kept rows
    // are already in place and only new rows go to the end.
    if (next.mid(0, kept.size()) == kept) {
        for (qsizetype i = kept.size(); i < next.size(); ++i)
            _list_layout->addWidget(next.at(i));
    } else {
        for (JobRow* row : std::as_const(kept))
            _list_layout->removeWidget(row);
        for (JobRow* row : std::as_const(next))
            _list_layout->addWidget(row);
    }
    _rows = next;

    if (jobs.isEmpty() && !_placeholder) {
        _placeholder = make_wrapped_label(
            QStringLiteral("Здесь появятся скачивания. Пока ничего не скачивалось."));
        _placeholder->setObjectName(QStringLiteral("Placeholder"));
        _list_layout->addWidget(_placeholder);
    } else if (!jobs.isEmpty() && _placeholder) {
        _list_layout->removeWidget(_placeholder);
        _placeholder->hide();
        _placeholder->deleteLater();
        _placeholder = nullptr;
    }
}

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
    _share_hold.setRemainingTime(std::chrono::milliseconds(std::lround(timing.message_hold * 1000.0)));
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
    _share->setEnabled(false);
    _share_held = false;
    _set_share_status(QStringLiteral("Переношу карты в Song Beater…"));
    if (!_saf->copy_to_song_beater(QuestPaths::resolve(QuestPaths::inbox_dir()), true)) {
        _hold_share_status(QStringLiteral("Плагин доступа к папке Song Beater недоступен"));
        _update_share_section();
    }
}

void DownloadsScreen::_on_copy_progress(int done, int total, const QString& name)
{
    _share_held = false;
    _set_share_status(QStringLiteral("Переношу %1 из %2: %3").arg(done).arg(total).arg(name));
}

void DownloadsScreen::_on_copy_result(bool, int, int, const QString& message)
{
    notify(message);
    _update_share_section();
}

void DownloadsScreen::_on_file_manager_result(bool ok, const QString& message)
{
    if (!ok)
        _hold_share_status(message);
}
