#pragma once

#include "catalogue/search_filters.h"
#include "settings/app_settings.h"
#include "settings/difficulty_filter.h"
#include "ui/widgets/compact_combo.h"

#include <QComboBox>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <functional>

class DragScrollContainer;
class QCheckBox;

// The search tab's filters: the difficulty filter (applied to what the
// server sent) and the filters the server applies. A layer over the top of
// the result list, opened and closed by its "Фильтры" button (which the
// screen places in its head and which counts the filters that are on): the
// list keeps its whole height, and is wholly visible again once the layer
// is closed. The filters and whether the layer is open are kept in the
// settings.
class SearchFilterPanel : public QFrame {
    Q_OBJECT
public:
    // Most of the list the layer may cover; beyond it the layer scrolls.
    static constexpr double MAX_COVER = 0.9;

    SearchFilterPanel(AppSettingsPtr settings, DifficultyFilterPtr difficulty, QWidget* parent = nullptr);

    // The layer covers the top of `area`, a widget beside it in the same parent.
    void place_over(QWidget* area);

    SearchFilters filters() const { return _filters; }
    // Sets the server's filters, saves them and tells of the change.
    void set_filters(const SearchFilters& filters);
    // The difficulty filter changed elsewhere: the boxes and count follow it.
    void sync();
    // Filters on, the difficulty filter counting as one.
    int active_count() const;

    bool is_open() const { return !isHidden(); }
    void set_open(bool open);

    QPushButton* toggle_button() const { return _toggle.data(); }
    QList<QCheckBox*> difficulty_checks() const { return _difficulty_checks; }
    QPushButton* reset_button() const { return _reset_button; }
    QComboBox* nps_from_box() const { return _nps_from; }
    QComboBox* nps_to_box() const { return _nps_to; }
    QComboBox* characteristic_box() const { return _characteristic; }
    QComboBox* leaderboard_box() const { return _leaderboard; }
    QComboBox* rating_box() const { return _min_rating; }
    QCheckBox* curated_box() const { return _curated; }
    QCheckBox* verified_box() const { return _verified; }
    QCheckBox* automapped_box() const { return _automapped; }
    QList<QPushButton*> mod_buttons() const { return _mod_buttons; }
    QPushButton* clear_filters_button() const { return _clear_filters; }
    QPushButton* done_button() const { return _done; }

Q_SIGNALS:
    // The server's filters changed: the pages seen so far are no longer the answer.
    void filters_changed(const SearchFilters& filters);
    // The difficulty selection changed (it is saved already).
    void difficulty_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _build();
    void _place();
    void _edit(const std::function<void(SearchFilters&)>& change);
    void _on_difficulty_toggled(QCheckBox* box, const QString& label, bool pressed);
    void _reset_difficulty();
    void _sync_controls();
    void _show_state();

    AppSettingsPtr _settings;
    DifficultyFilterPtr _difficulty;
    SearchFilters _filters;
    QPointer<QWidget> _area;

    // In the screen's head, which owns it.
    QPointer<QPushButton> _toggle;
    DragScrollContainer* _scroll = nullptr;
    QWidget* _content = nullptr;
    QList<QCheckBox*> _difficulty_checks;
    QPushButton* _reset_button = nullptr;
    QComboBox* _nps_from = nullptr;
    QComboBox* _nps_to = nullptr;
    QComboBox* _characteristic = nullptr;
    QComboBox* _leaderboard = nullptr;
    QComboBox* _min_rating = nullptr;
    QCheckBox* _curated = nullptr;
    QCheckBox* _verified = nullptr;
    QCheckBox* _automapped = nullptr;
    QList<QPushButton*> _mod_buttons;
    QPushButton* _clear_filters = nullptr;
    QPushButton* _done = nullptr;
};
