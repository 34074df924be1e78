/*
 * Common ground of the screens: setup() stores the context, makes the body column, runs the
 * virtual build() and then apply_layout(); later layout changes run apply_layout() again. Requests
 * to other screens leave as signals, with open_map() and open_author() going through go_to(). The
 * make_* helpers return styled widgets for the caller to place, and some tag their labels with
 * object names that chip_texts() and counters_in() look up afterwards. Key labels are also
 * remembered, so their width can follow the orientation.
 */
#include "ui/shell/screen.h"

#include "ui/widgets/overlay_layer.h"

#include "app/app_services.h"
#include "platform/device_info.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/wrap_label.h"

#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

bool Screen::seen(const QWidget* widget)
{
    if (!widget || !widget->isVisible() || !widget->window() || widget->window()->isMinimized())
        return false;
    // The native handle is missing until the window has been created, and an unexposed window has
    // nothing on show, so both count as not seen.
    const QWindow* handle = widget->window()->windowHandle();
    if (!handle || !handle->isExposed())
        return false;
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    return state == Qt::ApplicationActive
        || (state == Qt::ApplicationInactive && !DeviceInfo::current().is_mobile());
}

Screen::Screen(QWidget* parent)
    : QWidget(parent)
{
}

// Must run once per screen: it installs the top-level layout and the layout_changed connection.
// The work is not in the constructor because build() and apply_layout() are virtual, and a call
// from there would not reach the derived class.
void Screen::setup(AppServices* registry, const NavParams& parameters, std::optional<Target> target)
{
    // Stored before build(), since portrait(), and through it make_key_label(), already reads
    // services while the widgets are made.
    services = registry;
    params = parameters;
    _target = target;

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (parentWidget())
        resize(parentWidget()->size());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("Body"));
    _body = new QVBoxLayout(body);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(AppTheme::GAP);
    outer->addWidget(body);

    if (services)
        connect(services, &AppServices::layout_changed, this, &Screen::_on_layout_changed);

    _building = true;
    build();
    _building = false;
    // Comes after the flag is cleared and the widgets exist, so an override may touch whatever
    // build() created; it also gives the first layout without waiting for a signal.
    apply_layout();
}

QString Screen::screen_title() const
{
    return QString();
}

QString Screen::screen_subtitle() const
{
    return QString();
}

std::optional<Target> Screen::target() const
{
    return _target;
}

void Screen::on_resume() {}

void Screen::on_params(const NavParams&) {}

bool Screen::wants_back_button() const
{
    return false;
}

void Screen::apply_layout() {}

void Screen::build() {}

bool Screen::portrait() const
{
    return services && services->portrait;
}

void Screen::notify(const QString& message)
{
    Q_EMIT toast(message);
}

void Screen::notify_failure(const QString& message)
{
    Q_EMIT toast_failure(message);
}

void Screen::go_to(Target target, const NavParams& extra)
{
    Q_EMIT navigate(target, extra);
}

void Screen::open_map(const BSModels::MapPtr& map)
{
    go_to(Target::MAP, NavParams::for_map(map));
}

void Screen::open_author(qint64 user_id, const QString& user_name)
{
    go_to(Target::AUTHOR, NavParams::for_author(user_id, user_name));
}

void Screen::_on_layout_changed(bool is_portrait)
{
    // Walks backwards because removeAt() shifts the later entries. A label deleted since the last
    // change has left a null QPointer, and its entry is dropped here; live labels lose their
    // minimum width in portrait and get it back in landscape.
    for (qsizetype i = _key_labels.size() - 1; i >= 0; --i) {
        const KeyLabel& key = _key_labels.at(i);
        if (!key.label) {
            _key_labels.removeAt(i);
            continue;
        }
        AppTheme::set_min_width(key.label, is_portrait ? 0 : key.width);
    }
    apply_layout();
}

Screen::ScrollList Screen::make_scroll(int separation)
{
    ScrollList result;
    result.scroll = new DragScrollContainer;
    result.scroll->setWidgetResizable(true);
    result.scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The list sits at the top of a holder, so that a short list keeps its
    // rows at their own height instead of spreading them over the view.
    auto* holder = new QWidget;
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    holder_layout->setSpacing(0);
    result.list = new QWidget;
    result.list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    result.layout = new QVBoxLayout(result.list);
    result.layout->setContentsMargins(0, 0, 0, 0);
    result.layout->setSpacing(separation);
    holder_layout->addWidget(result.list);
    holder_layout->addStretch(1);
    result.scroll->setWidget(holder);
    return result;
}

QLabel* Screen::make_label(const QString& text, int font_size, const QColor& color)
{
    auto* label = new QLabel(text);
    // Plain text keeps characters such as < and & literal; the default format of QLabel would
    // guess at rich text.
    label->setTextFormat(Qt::PlainText);
    AppTheme::set_font_size(label, font_size);
    AppTheme::set_text_color(label, color);
    return label;
}

QLabel* Screen::make_wrapped_label(const QString& text, int font_size, const QColor& color)
{
    auto* label = new WrapLabel(text);
    AppTheme::set_font_size(label, font_size);
    AppTheme::set_text_color(label, color);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height of wrapped text depends on its width; the flag makes layouts ask for the height
    // at the width they give.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

QFrame* Screen::make_panel(const QColor& bg)
{
    auto* panel = new QFrame;
    AppTheme::style_panel(panel, bg);
    return panel;
}

QPushButton* Screen::make_button(const QString& text, bool primary, int font_size)
{
    auto* button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    if (primary)
        AppTheme::style_button_primary(button, font_size);
    else
        AppTheme::style_button_secondary(button, font_size);
    return button;
}

QFrame* Screen::make_chip(const QString& text, const QColor& color)
{
    auto* chip = new QFrame;
    AppTheme::style_flat(chip, AppTheme::SURFACE_RAISED, 8, 8);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = make_label(text, AppTheme::FONT_TINY, color);
    label->setObjectName(QStringLiteral("ChipLabel"));
    layout->addWidget(label);
    // Maximum caps the chip at its size hint, so it hugs its text instead of stretching with the
    // row.
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    return chip;
}

QLabel* Screen::make_key_label(const QString& text, int width, int font_size, const QColor& color)
{
    QLabel* label = make_label(text, font_size, color);
    AppTheme::set_min_width(label, portrait() ? 0 : width);
    // The landscape width is stored even when the label starts in portrait with 0, so
    // _on_layout_changed() can restore it.
    _key_labels.append({label, width});
    return label;
}

QWidget* Screen::make_flow_row(int h_separation, int v_separation)
{
    auto* row = new QWidget;
    new FlowLayout(row, h_separation, v_separation);
    return row;
}

QWidget* Screen::make_section(const QString& title)
{
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(make_label(title, AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    return section;
}

QWidget* Screen::make_counter_grid(const QList<Counter>& counters, bool selectable_values)
{
    auto* counters_widget = new QWidget;
    auto* grid = new QGridLayout(counters_widget);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    for (int i = 0; i < counters.size(); ++i) {
        auto* cell = new QWidget;
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(0, 0, 0, 0);
        cell_layout->setSpacing(2);
        QLabel* title = make_label(counters.at(i).title, AppTheme::FONT_TINY, AppTheme::TEXT_DIM);
        title->setObjectName(QStringLiteral("CounterTitle"));
        QLabel* value = make_label(counters.at(i).value, AppTheme::FONT_BODY, AppTheme::TEXT);
        value->setObjectName(QStringLiteral("CounterValue"));
        if (selectable_values)
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cell_layout->addWidget(title);
        cell_layout->addWidget(value);
        // Fills row by row: index 4 goes to row 1, column 1, and seven counters take three rows.
        grid->addWidget(cell, i / 3, i % 3);
    }
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    return counters_widget;
}

QList<Screen::Counter> Screen::counters_in(const QWidget* grid)
{
    QList<Counter> shown;
    if (!grid)
        return shown;
    // Titles and values are found in the same child order, cell by cell, so equal indexes belong
    // to one counter.
    const QList<QLabel*> titles = grid->findChildren<QLabel*>(QStringLiteral("CounterTitle"));
    const QList<QLabel*> values = grid->findChildren<QLabel*>(QStringLiteral("CounterValue"));
    for (int i = 0; i < titles.size() && i < values.size(); ++i)
        shown.append({titles.at(i)->text(), values.at(i)->text()});
    return shown;
}

QStringList Screen::chip_texts(const QWidget* row)
{
    QStringList texts;
    if (!row)
        return texts;
    for (QLabel* label : row->findChildren<QLabel*>(QStringLiteral("ChipLabel")))
        texts.append(label->text());
    return texts;
}

// The slot is captured by address and written on dismissal, so it must outlive the layer's
// connections; a member of the screen does. While it holds a layer, another request is dropped
// along with its on_yes.
void Screen::ask_to_confirm(QPointer<OverlayLayer>& slot, const QString& heading, const QString& text,
                            const QString& yes_text, std::function<void()> on_yes)
{
    if (slot)
        return;
    auto* layer = new OverlayLayer(this, 360, 620);
    slot = layer;
    QPointer<OverlayLayer>* held = &slot;
    // Shared by cancel, yes and no. Deletion is deferred because this runs inside a signal of the
    // layer or one of its buttons; the slot is cleared at once, so a new question can be asked
    // right away.
    const auto dismiss = [held] {
        if (*held) {
            (*held)->hide();
            (*held)->deleteLater();
        }
        *held = nullptr;
    };
    connect(layer, &OverlayLayer::cancel_requested, this, dismiss);
    QVBoxLayout* content = layer->content();
    content->addWidget(make_label(heading, AppTheme::FONT_HEADING));
    content->addWidget(make_wrapped_label(text, AppTheme::FONT_SMALL));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    QPushButton* yes = make_button(yes_text, true);
    yes->setObjectName(QStringLiteral("ConfirmYes"));
    yes->setMinimumSize(160, 48);
    connect(yes, &QPushButton::clicked, this, [dismiss, on_yes = std::move(on_yes)] {
        // Goes first, so that on_yes may itself open another question in the same slot.
        dismiss();
        if (on_yes)
            on_yes();
    });
    QPushButton* no = make_button(QStringLiteral("Отмена"));
    no->setObjectName(QStringLiteral("ConfirmNo"));
    no->setMinimumSize(140, 48);
    connect(no, &QPushButton::clicked, this, dismiss);
    buttons->addWidget(yes);
    buttons->addWidget(no);
    buttons->addStretch(1);
    content->addLayout(buttons);
    layer->place();
    // Starting on the refusal keeps a stray key press from confirming.
    no->setFocus();
}
