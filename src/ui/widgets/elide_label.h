#pragma once

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>

// One line of plain text, cut with an ellipsis when it is wider than the
// label; text() keeps it whole. Painted directly and measured once per text
// and width, so lists of hundreds of rows stay cheap. Its size hint is the
// text's width up to a cap, so a long text never pushes a layout wider (a cap
// of 0: the hint never grows with the text at all). The colour is the
// palette's WindowText (AppTheme::set_text_color).
class ElideLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int HINT_CAP = 480;
    // Texts up to this long are laid out whole first, to see whether they fit.
    static constexpr int WHOLE_LAYOUT_LIMIT = 300;

    explicit ElideLabel(const QString& text = QString(), QWidget* parent = nullptr);
    ElideLabel(const QString& text, int font_size, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    // The text as it is shown at the current width.
    QString shown_text() const;

    Qt::Alignment alignment() const { return _alignment; }
    void setAlignment(Qt::Alignment alignment);
    // Design pixels; scaled with the interface.
    void set_hint_cap(int cap);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int _hint_cap = HINT_CAP;
    // Lays out what is shown at the current width and font, once for both.
    void _lay_out() const;

    mutable int _hint_width = -1;
    mutable int _elided_width = -1;
    mutable QString _elided;
    mutable QStaticText _laid_out;
    mutable QFont _laid_font;
};
