/*
 * Builds the controls for simultaneous downloads, preview volume and the three clean-up buttons,
 * and carries each change to the settings and the service concerned. A volume change reaches the
 * settings and the player at once, while the write to disk waits for the end of a drag or a short
 * pause. Both controls are filled before their change signals are connected, so opening the
 * section saves nothing. The other actions report what they did through say().
 */
#include "ui/screens/settings_sound_section.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "app/app_services.h"
#include "covers/image_cache.h"
#include "files/folder_cleanup.h"
#include "library/download_manager.h"
#include "library/temp_archives.h"
#include "preview/preview_player.h"
#include "settings/app_settings.h"
#include "ui/shell/screen.h"

SettingsSoundSection::SettingsSoundSection(Screen* host) : SettingsSection(host, QStringLiteral("Загрузки и звук"))
{
    QVBoxLayout* layout = raised_column(10);

    QWidget* concurrency = host->make_flow_row(10);
    concurrency->layout()->addWidget(host->make_key_label(QStringLiteral("Одновременных загрузок")));
    _concurrency = new QComboBox;
    _concurrency->setObjectName(QStringLiteral("Concurrency"));
    _concurrency->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    AppTheme::set_font_size(_concurrency, AppTheme::FONT_BODY);
    _concurrency->setMinimumSize(96, 40);
    _concurrency->setFocusPolicy(Qt::StrongFocus);
    // A stored count outside 1 to 4 is drawn into that range, and the row index is the count less
    // one, so 3 selects index 2. QComboBox emits activated on the user's choice alone, so setting
    // the index from code does not call choose_concurrency().
    const int current = settings() ? qBound(1, settings()->download_concurrency, 4) : AppSettings::DEFAULT_CONCURRENCY;
    _concurrency->setCurrentIndex(current - 1);
    connect(_concurrency, &QComboBox::activated, this, [this](int index) { choose_concurrency(index + 1); });
    _concurrency->installEventFilter(this);
    concurrency->layout()->addWidget(_concurrency);
    layout->addWidget(concurrency);

    auto* volume = new QWidget;
    auto* volume_layout = new QHBoxLayout(volume);
    volume_layout->setContentsMargins(0, 0, 0, 0);
    volume_layout->setSpacing(12);
    volume_layout->addWidget(host->make_key_label(QStringLiteral("Громкость превью")));
    _volume = new QSlider(Qt::Horizontal);
    _volume->setObjectName(QStringLiteral("Volume"));
    _volume->setRange(-30, 6);
    _volume->setSingleStep(1);
    _volume->setPageStep(3);
    _volume->setMinimumHeight(40);
    _volume->setFocusPolicy(Qt::StrongFocus);
    _volume->installEventFilter(this);
    // The player's own volume comes first, then the stored one, then 0 dB when neither exists. The
    // slider holds whole decibels, so its value is limited to -30 to 6 and rounded.
    const AppServices* registry = services();
    // The player owns the volume; the settings hold it across runs.
    const double db = registry && registry->preview ? registry->preview->volume_db()
                      : settings()                  ? settings()->preview_volume_db
                                                    : 0.0;
    _volume->setValue(int(std::lround(qBound(-30.0, db, 6.0))));
    _volume_value = host->make_label(QString::number(int(std::trunc(db))) + QStringLiteral(" dB"),
                                     AppTheme::FONT_BODY, AppTheme::TEXT);
    _volume_value->setObjectName(QStringLiteral("VolumeValue"));
    _volume_value->setMinimumWidth(72);
    volume_layout->addWidget(_volume, 1);
    volume_layout->addWidget(_volume_value);
    layout->addWidget(volume);

    // A drag saves when it ends; keys and the wheel have no end, so their
    // changes are saved once they settle.
    _volume_save = new QTimer(this);
    _volume_save->setSingleShot(true);
    _volume_save->setInterval(VOLUME_SAVE_DELAY_MS);
    connect(_volume_save, &QTimer::timeout, this, &SettingsSoundSection::save_settings);
    connect(_volume, &QSlider::valueChanged, this, &SettingsSoundSection::_on_volume_moved);
    connect(_volume, &QSlider::sliderReleased, this, [this] {
        // A save still waiting from earlier key or wheel changes is dropped, because this one
        // writes the same settings.
        _volume_save->stop();
        save_settings();
    });

    QWidget* caches = host->make_flow_row(10);
    QPushButton* covers = Screen::make_button(QStringLiteral("Очистить кэш обложек"));
    QPushButton* previews = Screen::make_button(QStringLiteral("Очистить кэш превью"));
    QPushButton* archives = Screen::make_button(QStringLiteral("Удалить временные архивы"));
    connect(covers, &QPushButton::clicked, this, &SettingsSoundSection::clear_cover_cache);
    connect(previews, &QPushButton::clicked, this, &SettingsSoundSection::clear_preview_cache);
    connect(archives, &QPushButton::clicked, this, &SettingsSoundSection::clear_temp_archives);
    for (QPushButton* button : {covers, previews, archives})
        caches->layout()->addWidget(button);
    layout->addWidget(caches);
}

bool SettingsSoundSection::eventFilter(QObject* watched, QEvent* event)
{
    // The pointer passing over a control while the page scrolls must not
    // change it: without the focus the wheel goes to the page.
    if (event->type() == QEvent::Wheel) {
        auto* control = qobject_cast<QWidget*>(watched);
        if (control && !control->hasFocus()) {
            // The event goes straight to the viewport of the nearest scroll area above the
            // control. It is reported as handled even when no such area is found, so the control
            // never acts on the wheel without the focus.
            for (QWidget* up = control->parentWidget(); up; up = up->parentWidget()) {
                if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                    QCoreApplication::sendEvent(area->viewport(), event);
                    break;
                }
            }
            return true;
        }
    }
    return SettingsSection::eventFilter(watched, event);
}

void SettingsSoundSection::choose_concurrency(int count)
{
    AppSettings* current = settings();
    if (!current)
        return;
    // A count of 9 becomes 4 and selects index 3. The box is moved only if it shows something
    // else, which covers calls that did not come from it.
    count = qBound(1, count, 4);
    current->download_concurrency = count;
    current->save_to_disk();
    if (_concurrency->currentIndex() != count - 1)
        _concurrency->setCurrentIndex(count - 1);
    say(QStringLiteral("Одновременных загрузок: ") + QString::number(count));
}

void SettingsSoundSection::_on_volume_moved(int value)
{
    // Without settings the move changes neither the player nor the label.
    AppSettings* current = settings();
    if (!current)
        return;
    current->preview_volume_db = double(value);
    if (AppServices* registry = services(); registry && registry->preview)
        registry->preview->set_volume_db(double(value));
    _volume_value->setText(QString::number(value) + QStringLiteral(" dB"));
    // Each start() begins the delay again: key presses at 0, 200 and 400 ms give one save at 1000
    // ms. While the slider is held down the timer is not started, as sliderReleased does the
    // saving.
    if (!_volume->isSliderDown())
        _volume_save->start();
}

void SettingsSoundSection::clear_cover_cache()
{
    if (AppServices* registry = services(); registry && registry->images)
        registry->images->clear_disk();
    say(QStringLiteral("Кэш обложек очищен"));
}

void SettingsSoundSection::clear_preview_cache()
{
    // The player spares the preview it is fetching right now.
    if (AppServices* registry = services(); registry && registry->preview)
        registry->preview->clear_cache();
    else
        FolderCleanup::empty(PreviewPlayer::CACHE_SUBDIR());
    say(QStringLiteral("Кэш превью очищен"));
}

void SettingsSoundSection::clear_temp_archives()
{
    // A running job's archive stays: its transfer is still writing it.
    const AppServices* registry = services();
    // Without services there is no queue to ask, and a null manager is passed.
    TempArchives::clear(registry ? registry->downloads.data() : nullptr);
    say(QStringLiteral("Временные архивы удалены"));
}
