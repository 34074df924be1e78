#pragma once

#include "ui/shell/app_theme.h"
#include "ui/shell/navigation.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AppServices;
class DragScrollContainer;
class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class OverlayLayer;

// The base of every screen. The shell places a screen in its host area and
// calls setup(), which builds it once; afterwards the screen only reacts to
// layout changes, on_resume() and on_params(). Screens never call each other:
// they ask the shell through navigate() and toast().
class Screen : public QWidget {
    Q_OBJECT
public:
    static constexpr Target TARGET_SEARCH = Target::SEARCH;
    static constexpr Target TARGET_MAP = Target::MAP;
    static constexpr Target TARGET_AUTHOR = Target::AUTHOR;
    static constexpr Target TARGET_YANDEX = Target::YANDEX;
    static constexpr Target TARGET_BOOKMARKS = Target::BOOKMARKS;
    static constexpr Target TARGET_LIBRARY = Target::LIBRARY;
    static constexpr Target TARGET_DOWNLOADS = Target::DOWNLOADS;
    static constexpr Target TARGET_SETTINGS = Target::SETTINGS;
    static constexpr Target TARGET_ABOUT = Target::ABOUT;

    static constexpr int KEY_LABEL_WIDTH = 320;

    // A drag-scrolling list and the column inside it.
    struct ScrollList {
        DragScrollContainer* scroll = nullptr;
        QWidget* list = nullptr;
        QVBoxLayout* layout = nullptr;
    };

    // One figure of a counter grid: a small title over its value.
    struct Counter {
        QString title;
        QString value;
    };

    explicit Screen(QWidget* parent = nullptr);

    // Whether the player can see the widget now: shown, its window neither
    // minimised nor covered, and the application in front. An inactive
    // desktop window is still on show; on a headset or phone an inactive
    // application has something else in front of it.
    static bool seen(const QWidget* widget);

    QPointer<AppServices> services;
    NavParams params;

    void setup(AppServices* services, const NavParams& params = {},
               std::optional<Target> target = std::nullopt);

    virtual QString screen_title() const;
    virtual QString screen_subtitle() const;
    // The target it was opened as; none when setup() was given none.
    virtual std::optional<Target> target() const;
    virtual void on_resume();
    virtual void on_params(const NavParams& params);
    virtual bool wants_back_button() const;

    // True only while build() runs; the shell defers navigation meanwhile.
    bool building() const { return _building; }
    bool portrait() const;
    QVBoxLayout* body() const { return _body; }

    void notify(const QString& message);
    // A failure for the status line, shown in the danger colour.
    void notify_failure(const QString& message);
    void go_to(Target target, const NavParams& extra = {});
    void open_map(const BSModels::MapPtr& map);
    void open_author(qint64 user_id, const QString& user_name);

    // Widget makers: each returns a new widget for the caller to place.
    ScrollList make_scroll(int separation = AppTheme::GAP);
    QLabel* make_label(const QString& text, int font_size = AppTheme::FONT_BODY,
                       const QColor& color = AppTheme::TEXT);
    QLabel* make_wrapped_label(const QString& text, int font_size = AppTheme::FONT_BODY,
                               const QColor& color = AppTheme::TEXT_MUTED);
    QFrame* make_panel(const QColor& bg = AppTheme::SURFACE);
    // Asks before what cannot be undone: a layer over the screen with the
    // question, a primary `yes` and a focused "Отмена". One question at a
    // time, held in `slot`; `on_yes` runs after the layer is gone.
    void ask_to_confirm(QPointer<OverlayLayer>& slot, const QString& heading, const QString& text,
                        const QString& yes_text, std::function<void()> on_yes);
    // The one button maker of the interface; the shell's chrome uses it too.
    static QPushButton* make_button(const QString& text, bool primary = false,
                                    int font_size = AppTheme::FONT_BODY);
    QFrame* make_chip(const QString& text, const QColor& color = AppTheme::TEXT_MUTED);
    QLabel* make_key_label(const QString& text, int width = KEY_LABEL_WIDTH,
                           int font_size = AppTheme::FONT_BODY,
                           const QColor& color = AppTheme::TEXT);
    QWidget* make_flow_row(int h_separation = 8, int v_separation = 8);
    QWidget* make_section(const QString& title);
    // Three counters a line; selectable values can be copied with the mouse.
    QWidget* make_counter_grid(const QList<Counter>& counters, bool selectable_values = false);

    // What a counter grid or a row of chips made here shows; empty for none.
    static QList<Counter> counters_in(const QWidget* grid);
    static QStringList chip_texts(const QWidget* row);

Q_SIGNALS:
    void navigate(Target target, const NavParams& params);
    void toast(const QString& message);
    void toast_failure(const QString& message);

protected:
    virtual void apply_layout();
    virtual void build();

    std::optional<Target> _target;
    bool _building = false;
    QVBoxLayout* _body = nullptr;

private:
    struct KeyLabel {
        QPointer<QLabel> label;
        int width;
    };

    void _on_layout_changed(bool portrait);

    QList<KeyLabel> _key_labels;
};
