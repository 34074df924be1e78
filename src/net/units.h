#pragma once

#include <QString>

// Sizes and speeds of transfers as the user reads them ("4.5 МБ", "320 КБ/с").
// The display texts of the catalogue use the same forms.
namespace Units {

// Decimal text as C's "%.*f" gives it (halves of the exact binary value go to
// the even digit: 120.5 gives "120", 7.125 gives "7.12"), with a full stop
// whatever the process locale is.
QString format_fixed(double value, int decimals);
QString format_bytes(qint64 bytes);
QString format_speed(double bytes_per_second);

}  // namespace Units
