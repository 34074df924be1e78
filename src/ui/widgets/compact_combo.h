#pragma once

#include <QComboBox>

// A drop-down as tall as the buttons beside it, its text in the middle. The
// wheel changes it only while it has the focus (the application's
// WheelGuard); otherwise the wheel scrolls what it stands in.
class CompactCombo : public QComboBox {
public:
    explicit CompactCombo(int height = 44, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int ARROW_WIDTH = 28;  // design pixels
    int _height;  // design pixels
};
