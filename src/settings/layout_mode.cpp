/*
 * Chooses between the portrait and landscape arrangements and supplies the sizes that go with
 * each. resolve turns a mode and a window size into a flag that is true for portrait, and
 * base_for, describe and the size functions take that flag. A second group decides whether the
 * screen may rotate with the device, which a recognised headset may not.
 */
#include "settings/layout_mode.h"

namespace LayoutMode {

QStringList HEADSET_MARKS()
{
    return {QStringLiteral("quest"), QStringLiteral("oculus"), QStringLiteral("meta"),
            QStringLiteral("pico"),  QStringLiteral("vive"),   QStringLiteral("valve"),
            QStringLiteral("index"), QStringLiteral("focus"),  QStringLiteral("vision")};
}

QStringList modes()
{
    return {AUTO, PORTRAIT, LANDSCAPE};
}

QString label(const QString& mode)
{
    if (mode == PORTRAIT)
        return QStringLiteral("Портретный");
    if (mode == LANDSCAPE)
        return QStringLiteral("Ландшафтный");
    // An unknown mode is shown as automatic, matching resolve, which also judges it by the window
    // size.
    return QStringLiteral("Авто (по окну)");
}

bool resolve(const QString& mode, const QSize& size)
{
    if (mode == PORTRAIT)
        return true;
    if (mode == LANDSCAPE)
        return false;
    // A size without area says nothing about shape and counts as landscape.
    if (size.width() <= 0 || size.height() <= 0)
        return false;
    // The height must exceed 1.25 times the width: 720x1280 is portrait (1280 > 900), while
    // 1000x1250 sits exactly on the limit and stays landscape.
    return double(size.height()) > double(size.width()) * PORTRAIT_RATIO;
}

bool is_portrait(const QSize& size)
{
    return resolve(AUTO, size);
}

QString describe(bool portrait)
{
    return portrait ? QStringLiteral("вертикальный") : QStringLiteral("горизонтальный");
}

QSize base_size(const QSize& window_size)
{
    return base_for(is_portrait(window_size));
}

QSize base_for(bool portrait)
{
    return portrait ? BASE_PORTRAIT : BASE_LANDSCAPE;
}

bool looks_like_headset(const QString& model, const QString& manufacturer)
{
    // The marks are lower case, so the text is lowered too; the blank between the two parts keeps
    // a mark from matching across their border.
    const QString text = (model + QLatin1Char(' ') + manufacturer).toLower();
    for (const QString& mark : HEADSET_MARKS()) {
        if (text.contains(mark))
            return true;
    }
    return false;
}

bool can_follow_device()
{
    const DeviceInfo& device = DeviceInfo::current();
    return can_follow_device(device.is_mobile(), device.is_mobile() ? device.model() : QString());
}

bool can_follow_device(bool mobile, const QString& model)
{
    if (!mobile)
        return false;
    // A mobile device that reports no model gets the benefit of the doubt and may rotate.
    if (model.isEmpty())
        return true;
    return !looks_like_headset(model);
}

DeviceInfo::Orientation screen_orientation(bool follow_device)
{
    return follow_device ? DeviceInfo::Orientation::Sensor : DeviceInfo::Orientation::Landscape;
}

QString follow_label(bool follow)
{
    return follow ? QStringLiteral("За устройством") : QStringLiteral("Только горизонтально");
}

int screen_pad(bool portrait)
{
    return portrait ? 14 : 24;  // the theme's PAD_SCREEN
}

int card_pad(bool portrait)
{
    return portrait ? 12 : 16;  // the theme's PAD_CARD
}

int title_font(bool portrait)
{
    return portrait ? 26 : 34;  // the theme's FONT_TITLE
}

int cover_size(bool portrait)
{
    return portrait ? 72 : 88;
}

int row_height(bool portrait)
{
    // The row follows the cover: 72 + 24 = 96 in portrait, 88 + 24 = 112 in landscape.
    return cover_size(portrait) + 24;
}

}  // namespace LayoutMode
