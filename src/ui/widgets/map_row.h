#pragma once

#include "catalogue/bs_models.h"
#include "library/download_manager.h"
#include "ui/shell/app_theme.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AppServices;
class ElideLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class Spinner;

// One BeatSaver map as a card in a list: cover, title, authors, fact chips,
// statistics and the actions. Apart from the preview the row acts on nothing
// itself: opening, downloading, bookmarking and the extra action go out as
// signals to the screen that holds it.
//
// Cheap by design, since lists hold hundreds of rows: the card and its
// buttons are styled through the application sheet's dynamic properties,
// while chips, one-line labels and the cover paint themselves.
class MapRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int COVER_SIZE_NARROW = 64;
    // A cover that has not come by then shows the spinner on its frame.
    static constexpr int SPINNER_DELAY_MS = 150;
    // From the card's edge to its content: its padding and its one-pixel border.
    static constexpr int CARD_INSET = AppTheme::PAD_CARD + 1;

    // A fact chip as the row shows it.
    struct Chip {
        QString text;
        QColor color;
    };

    // How a list shows its maps: a narrow card (smaller fonts and cover, no
    // bookmark box), a line above the title, a note below the chips and an
    // extra action beside the download button.
    struct Options {
        bool narrow = false;
        QString badge;
        QColor badge_color = AppTheme::TEXT_MUTED;
        QString note;
        QColor note_color = AppTheme::TEXT_MUTED;
        QString extra;
    };

    explicit MapRow(QWidget* parent = nullptr);

    QPointer<AppServices> services;
    BSModels::MapPtr map;

    // Shows the map. Called again, the same widgets show another map: texts,
    // chips, cover (an answer for the previous map's cover is dropped), the
    // download, bookmark and preview states follow the new one.
    void setup(AppServices* services, BSModels::MapPtr map, const Options& options);
    void setup(AppServices* services, BSModels::MapPtr map);
    void apply_layout();
    void set_selectable(bool enabled, bool selected = false);
    bool selected() const;
    // The download button follows the newest job of this map ("В очереди",
    // the percent, "Распаковка"), then the installed state ("Установлена").
    void refresh_download();
    void refresh_bookmark();

    int cover_side() const;

    // A row far from view lets go of its cover picture and takes it back
    // when it comes near again.
    void set_resident(bool resident);
    bool resident() const { return _cover_resident; }

    bool laid_out() const { return _laid_out; }
    bool laid_out_portrait() const { return _laid_out_portrait; }

    // The texts the row shows, from the record alone.
    static QString title_text(const BSModels::Map& map);
    static QString authors_text(const BSModels::Map& map);
    static QList<Chip> chips_for(const BSModels::Map& map);
    // The chips the map screen shows too: BPM, length, ranking, AI mapping, stars.
    static QList<Chip> fact_chips(const BSModels::Map& map);
    // The mods the map needs, short ("Noodle", "ME") or in full.
    static QList<Chip> mod_chips(const BSModels::Map& map, bool full_names);
    // "NJS 16" or "NJS 10–18"; empty without a note jump speed.
    static QString njs_text(const BSModels::Map& map);
    static QString stats_text(const BSModels::Map& map);
    // The line with its items kept whole, so it wraps only between them.
    static QString unbreakable_items(const QString& line);
    // What the download button of a map says in each state.
    static inline const QString DOWNLOAD_TEXT = QStringLiteral("Скачать");
    static inline const QString QUEUED_TEXT = QStringLiteral("В очереди");
    static inline const QString INSTALLING_TEXT = QStringLiteral("Распаковка");
    static inline const QString INSTALLED_TEXT = QStringLiteral("Установлена");
    static QString downloading_text(qint64 received, qint64 total);
    // A warning for the headset: Vivify maps do not run on the Quest.
    static inline const QString QUEST_WARNING = QStringLiteral("не работает на Quest");
    static bool warns_on_quest(const BSModels::Map& map);
    // Runs `proceed` at once, or, for a map that warns on the Quest, after the
    // player confirmed it in a layer over the anchor's window (while context lives).
    static void confirm_download(QWidget* anchor, const BSModels::MapPtr& map, QObject* context,
                                 std::function<void()> proceed);
    // The newest job of this run for the map, or none.
    static DownloadManager::JobPtr newest_job(const AppServices* services, const BSModels::Map& map);
    // Whether a job is queued, downloading or installing.
    static bool job_running(const DownloadManager::JobPtr& job);

    // The parts, for screens and tests that look at them.
    const Options& options() const { return _options; }
    QWidget* cover_frame() const;
    Spinner* cover_spinner() const { return _spinner; }
    QImage cover_image() const;
    QWidget* info_column() const { return _info; }
    QWidget* actions_column() const { return _actions; }
    QPushButton* preview_button() const { return _preview; }
    QPushButton* download_button() const { return _download; }
    QPushButton* extra_button() const { return _options.extra.isEmpty() ? nullptr : _extra; }
    QCheckBox* bookmark_box() const { return _options.narrow ? nullptr : _bookmark; }
    // Made when first asked for (or made selectable): most lists never select.
    QCheckBox* selection_box();
    QString shown_title() const;
    QString shown_authors() const;
    QString shown_badge() const;
    QString shown_note() const;
    QString shown_stats() const;
    QStringList shown_chips() const;

Q_SIGNALS:
    void open_requested(BSModels::MapPtr map);
    void download_requested(BSModels::MapPtr map);
    void bookmark_requested(BSModels::MapPtr map);
    void selected_changed(BSModels::MapPtr map, bool selected);
    void extra_requested(BSModels::MapPtr map);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class HeightCache;
    class StatsLabel;
    class CoverFrame;
    class ChipRow;

    void _build();
    void _show_texts();
    void _apply_narrow();
    void _connect_services();
    void _make_selection_box();
    void _load_cover();
    void _request_cover();
    void _show_cover(const QImage& image, QSize pixels);
    void _stop_spinner();
    void _refresh_preview();
    void _on_preview_pressed();
    void _on_download_pressed();
    void _on_job(const DownloadManager::JobPtr& job);
    bool _portrait() const;
    bool _over_control(const QPoint& local) const;

    QCheckBox* _select = nullptr;
    CoverFrame* _cover = nullptr;
    Spinner* _spinner = nullptr;
    QWidget* _info = nullptr;
    ElideLabel* _badge = nullptr;
    ElideLabel* _title = nullptr;
    ElideLabel* _authors = nullptr;
    ChipRow* _chips = nullptr;
    ElideLabel* _note = nullptr;
    StatsLabel* _stats = nullptr;
    QWidget* _actions = nullptr;
    QVBoxLayout* _actions_layout = nullptr;
    QWidget* _action_row = nullptr;
    QHBoxLayout* _action_row_layout = nullptr;
    QPushButton* _preview = nullptr;
    QPushButton* _download = nullptr;
    QPushButton* _extra = nullptr;
    QCheckBox* _bookmark = nullptr;

    QList<QMetaObject::Connection> _service_links;
    QString _cover_url;
    QSize _cover_pixels;
    quint32 _cover_serial = 0;
    QPointer<QObject> _cover_request;
    bool _cover_resident = true;
    bool _cover_failed = false;
    HeightCache* _height_cache = nullptr;
    // How the map is shown, as the last setup gave it.
    Options _options;
    bool _laid_out = false;
    bool _laid_out_portrait = false;
};
