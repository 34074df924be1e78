/*
 * Stacks a wrapping message above one button in a framed panel and shows or hides the two
 * together. show_failure() fills in both texts before it shows the panel; a click on the button
 * goes through the drag check and leaves as retry_requested(). The click itself does not hide
 * anything, which is left to clear().
 */
#include "ui/widgets/failure_notice.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/wrap_label.h"

#include <QPushButton>
#include <QVBoxLayout>

FailureNotice::FailureNotice(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("FailureNotice"));
    AppTheme::style_panel(this, AppTheme::SURFACE, AppTheme::RADIUS_CARD, AppTheme::PAD_CARD,
                          AppTheme::with_opacity(AppTheme::DANGER, 0.7), 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AppTheme::GAP);
    _message = new WrapLabel;
    _message->setObjectName(QStringLiteral("FailureMessage"));
    _message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    AppTheme::set_font_size(_message, AppTheme::FONT_BODY);
    AppTheme::set_text_color(_message, AppTheme::DANGER);
    QSizePolicy wrap(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The new policy replaces the label's whole old one, so it must carry height-for-width itself,
    // or the layout would not ask how tall the wrapped text is.
    wrap.setHeightForWidth(true);
    _message->setSizePolicy(wrap);
    layout->addWidget(_message);
    _action = new QPushButton(RETRY_TEXT);
    _action->setObjectName(QStringLiteral("FailureAction"));
    _action->setCursor(Qt::PointingHandCursor);
    AppTheme::style_button_primary(_action, AppTheme::FONT_BODY);
    AppTheme::set_min_height(_action, AppTheme::POINTER_TARGET);
    layout->addWidget(_action, 0, Qt::AlignHCenter);
    connect(_action, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            Q_EMIT retry_requested();
    });
    // Maximum makes the height hint the upper limit, so spare room in the parent does not stretch
    // the panel.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    hide();
}

void FailureNotice::show_failure(const QString& message, const QString& action)
{
    _message->setText(message);
    _action->setText(action);
    // Set on each call, so the button comes back after a failure that had no action.
    _action->setVisible(!action.isEmpty());
    show();
}

void FailureNotice::clear()
{
    // Pressed, the button holds the focus; Qt would hand it to a neighbour.
    if (_action->hasFocus())
        _action->clearFocus();
    hide();
}

QString FailureNotice::message() const
{
    return _message->text();
}
