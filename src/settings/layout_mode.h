#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/device_info.h"

// Which of the two arrangements applies (landscape or portrait), the design
// resolution and the few sizes that differ between them, and whether the
// interface may rotate with the device. No widgets here: services use it too.
namespace LayoutMode {

inline const QString AUTO = QStringLiteral("auto");
inline const QString PORTRAIT = QStringLiteral("portrait");
inline const QString LANDSCAPE = QStringLiteral("landscape");

inline constexpr QSize BASE_LANDSCAPE{1280, 720};
inline constexpr QSize BASE_PORTRAIT{720, 1280};
inline constexpr double PORTRAIT_RATIO = 1.25;
inline constexpr double NARROW_SHARE = 0.76;
QStringList HEADSET_MARKS();

QStringList modes();
QString label(const QString& mode);
bool resolve(const QString& mode, const QSize& size);
bool is_portrait(const QSize& size);
QString describe(bool portrait);
QSize base_size(const QSize& window_size);
QSize base_for(bool portrait);

bool looks_like_headset(const QString& model, const QString& manufacturer = QString());
// The device as the platform reports it (DeviceInfo::current()).
bool can_follow_device();
// The same decision for given facts; an empty model means none was reported.
bool can_follow_device(bool mobile, const QString& model);
DeviceInfo::Orientation screen_orientation(bool follow_device);
QString follow_label(bool follow);

int screen_pad(bool portrait);
int card_pad(bool portrait);
int title_font(bool portrait);
int cover_size(bool portrait);
int row_height(bool portrait);

}  // namespace LayoutMode
