#pragma once

#include <QString>

// Names from outside (map, song and playlist titles) made into one file or
// folder name: no separators, no characters a file system refuses, no NUL or
// other control characters, and short enough for one path component.
namespace FileNames {

inline constexpr int NAME_POINTS_MAX = 80;   // code points, before the byte limit
inline constexpr int NAME_BYTES_MAX = 255;   // of one file name, in UTF-8

QString sanitize(const QString& text);
// The base name, or "%s (%d)" for n > 1, cut so that it fits a file name
// with `reserved` bytes left over (for an extension).
QString candidate_name(const QString& base, int n, int reserved = 0);
// A name made of dots and blanks alone would address the folder itself or
// its parent.
bool usable(const QString& name);
// One path component that addresses nothing but itself: not empty, no
// separator, not "." or "..", no NUL or control character.
bool is_single_component(const QString& name);

}  // namespace FileNames
