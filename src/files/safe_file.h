#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Every state and cache file is read here: only a regular file, never through
// a link, never one that would block (a FIFO or a device), and never more than
// the caller's bound, which holds while reading whatever size the file claims.
namespace SafeFile {

enum class Status {
    Ok,
    Missing,     // nothing under that name
    NotRegular,  // a link, folder, FIFO, socket or device
    TooLarge,    // more than the bound
    Failed,      // could not be opened or read
};

struct Read {
    Status status = Status::Failed;
    QByteArray data;
    bool ok() const { return status == Status::Ok; }
};

Read read(const QString& path, qint64 max_bytes);
// The data, or nothing for any status but Ok.
std::optional<QByteArray> read_data(const QString& path, qint64 max_bytes);

}  // namespace SafeFile
