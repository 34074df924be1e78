#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace BSModels {
struct Diff;
}

// Tolerant readers of JSON values (thin names over the Json readers) and the
// short Russian display texts.
// Nothing here fails: every formatter returns a text.
namespace BSUtil {

double num(const QJsonValue& value);
// Truncates toward zero; values beyond the 64-bit range are clamped to it.
qint64 int_or(const QJsonValue& value, qint64 fallback = 0);
QStringList strings(const QJsonValue& value);
QJsonObject dict(const QJsonValue& value);

QString difficulty_label(const BSModels::Diff* diff);
QString difficulty_short(const QString& label);
QString difficulty_names_text(const QStringList& names);
QString difficulty_summary(const QStringList& names);

// Decimal text as C's "%.*f" gives it (halves of the exact binary value go to
// the even digit: 120.5 gives "120", 7.125 gives "7.12"), with a full stop
// whatever the process locale is.
QString format_fixed(double value, int decimals);
QString compact_number(qint64 value);
QString plural(qint64 value, const QString& one, const QString& few, const QString& many);
QString format_bytes(qint64 bytes);
QString format_speed(double bytes_per_second);
QString format_duration(qint64 seconds);
QString format_clock(double seconds);
QString shorten(const QString& text, int limit);

}  // namespace BSUtil
