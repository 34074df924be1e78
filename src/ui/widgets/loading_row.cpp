/*
 * Shows a spinner and a text together while something is awaited: busy() reveals the row and
 * starts the spinner, idle() hides it and stops the spinner.
 */
#include "ui/widgets/loading_row.h"

#include "ui/shell/app_theme.h"
#include "ui/widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>

LoadingRow::LoadingRow(const QString& text, int diameter, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    spinner = new Spinner(diameter);
    label = new QLabel(text);
    AppTheme::set_font_size(label, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(label, AppTheme::TEXT_MUTED);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the spinner and the text together at the left edge.
    row->addStretch(1);
    hide();
}

// The row is made without a parent, so the caller owns it until a layout or a parent widget takes
// it.
LoadingRow* LoadingRow::make(const QString& text, int diameter)
{
    return new LoadingRow(text, diameter);
}

void LoadingRow::keep_place(bool keep)
{
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(keep);
    setSizePolicy(policy);
}

void LoadingRow::set_text(const QString& text)
{
    label->setText(text);
}

void LoadingRow::busy(const QString& text)
{
    if (!text.isEmpty())
        label->setText(text);
    show();
    spinner->start();
}

void LoadingRow::idle()
{
    hide();
    spinner->stop();
}
