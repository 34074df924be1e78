#pragma once

#include <QLabel>

// A plain-text label that wraps at word boundaries and breaks a word that
// does not fit on a line by itself (QLabel's own wrapping never does).
class WrapLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrapLabel(const QString& text = QString(), QWidget* parent = nullptr);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Lays the text out in the given width as this label does, drawing it
    // at the origin when a painter is given; gives the height it needs.
    static int text_height(const QString& text, const QFont& font, int width, QPainter* painter = nullptr,
                           QPointF origin = {}, Qt::Alignment alignment = Qt::AlignLeft);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in the given width; gives the height it needs.
    int _layout_height(int width, QPainter* painter = nullptr) const;
};
