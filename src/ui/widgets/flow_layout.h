#pragma once

#include <QLayout>
#include <QList>

// A row that wraps its items onto further lines, with separate horizontal and
// vertical gaps. Items of one line are centred vertically; the layout's
// horizontal alignment (left by default) places each line, and items that
// expand horizontally share the rest of their line. The gaps are in design
// pixels and follow the interface's scale.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(QWidget* parent = nullptr, int h_separation = 8, int v_separation = 8);
    ~FlowLayout() override;

    void set_h_separation(int value);
    void set_v_separation(int value);
    int h_separation() const { return _h_separation; }
    int v_separation() const { return _v_separation; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int _arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _h_separation;
    int _v_separation;
};
