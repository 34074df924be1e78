/*
 * Reads a whole file into memory under a size bound. The type check, the size check and the
 * reading all use one descriptor, so a path replaced in the meantime does not change what is read.
 * A result starts out as Failed, and the early returns keep that or set a more exact status.
 */
#include "files/safe_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

// Closes the descriptor on every way out of read(); -1 means nothing is open.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

Read read(const QString& path, qint64 max_bytes)
{
    Read result;
    if (path.isEmpty() || path.contains(QChar(0)) || max_bytes < 0)
        return result;
    const QByteArray native = QFile::encodeName(path);
    Fd file;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    file.fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // With O_NOFOLLOW, a link as the last path component makes open() fail with ELOOP.
    if (file.fd < 0) {
        result.status = errno == ENOENT ? Status::Missing : errno == ELOOP ? Status::NotRegular : Status::Failed;
        return result;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return result;
    if (!S_ISREG(st.st_mode)) {
        result.status = Status::NotRegular;
        return result;
    }
    if (st.st_size > max_bytes) {
        result.status = Status::TooLarge;
        return result;
    }
    // One byte past the bound tells a file that grew since fstat.
    QByteArray data;
    // A file of 100 bytes gets 101, so the end is found without growing the buffer.
    data.resize(qsizetype(st.st_size) + 1);
    qint64 filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > max_bytes) {
                result.status = Status::TooLarge;
                return result;
            }
            // Here `filled` is at most max_bytes, so the buffer does grow and read() is not asked
            // for zero bytes, which would look like the end.
            data.resize(qsizetype(std::min<qint64>(max_bytes + 1, std::max<qint64>(filled * 2, 64 * 1024))));
        }
        const ssize_t n = ::read(file.fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return result;
        }
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > max_bytes) {
        result.status = Status::TooLarge;
        return result;
    }
    data.truncate(qsizetype(filled));
    result.data = std::move(data);
    result.status = Status::Ok;
    return result;
}

std::optional<QByteArray> read_data(const QString& path, qint64 max_bytes)
{
    Read r = read(path, max_bytes);
    if (!r.ok())
        return std::nullopt;
    return std::move(r.data);
}

}  // namespace SafeFile
