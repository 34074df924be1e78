#include "platform/credential_store.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/safe_file.h"

#include <qt6keychain/keychain.h>

std::shared_ptr<CredentialStore> CredentialStore::make_protected()
{
    return std::make_shared<KeychainCredentialStore>(KeychainCredentialStore::Timing(), nullptr,
                                                     FileCredentialStore::DEFAULT_PATH());
}

// ---- file ------------------------------------------------------------------

QString FileCredentialStore::DEFAULT_PATH()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/session_cookie");
}

FileCredentialStore::FileCredentialStore(QString path) : _path(path.isEmpty() ? DEFAULT_PATH() : std::move(path)) {}

QString FileCredentialStore::read()
{
    const SafeFile::Read file = SafeFile::read(_path, MAX_BYTES);
    if (!file.ok())
        return {};
    // One made by hand with a wider mode is narrowed before it is trusted further.
    const QByteArray native = QFile::encodeName(_path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0600);
    return QString::fromUtf8(file.data).trimmed();
}

bool FileCredentialStore::write_file(const QString& value)
{
    const QByteArray native = QFile::encodeName(_path);
    if (value.isEmpty())
        return ::unlink(native.constData()) == 0 || errno == ENOENT;
    if (!QDir().mkpath(QFileInfo(_path).absolutePath()))
        return false;
    // Made with mode 0600 from the first byte, then renamed over the old one.
    const QByteArray temporary = native + ".tmp";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray data = value.toUtf8();
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == data.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(temporary.constData(), native.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// ---- keychain --------------------------------------------------------------

KeychainCredentialStore::KeychainCredentialStore(QObject* parent) : KeychainCredentialStore(Timing(), parent) {}

KeychainCredentialStore::KeychainCredentialStore(Timing timing, QObject* parent, QString fallback_file)
    : QObject(parent), _timing(timing)
{
    if (!fallback_file.isEmpty())
        _file = std::make_unique<FileCredentialStore>(std::move(fallback_file));
}

QString KeychainCredentialStore::read()
{
    if (_read_done)
        return _value;
    _read_done = true;

    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromLatin1(KEY));

    // Declared before the loop: the connections below end with the loop, so
    // a job that answers after the time-out touches nothing of this frame.
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString value;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        finished = true;
        error = done->error();
        if (error == QKeychain::NoError)
            value = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
        loop.quit();
    });
    QTimer::singleShot(_timing.read_timeout_ms, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (finished && (error == QKeychain::NoError || error == QKeychain::EntryNotFound)) {
        _available = true;
        // A value written while the read was pending is newer than the stored one.
        if (_value.isEmpty())
            _value = value;
        // Left in the file by a run without the keychain: moved in.
        if (_file) {
            const QString kept = _file->read();
            if (_value.isEmpty() && !kept.isEmpty()) {
                _value = kept;
                write(kept);
            }
            if (!kept.isEmpty())
                _file->write_file(QString());
        }
    } else if (_file) {
        _on_file = true;
        if (_value.isEmpty())
            _value = _file->read();
    }
    return _value;
}

void KeychainCredentialStore::write(const QString& value)
{
    if (!_read_done)
        read();
    _value = value;
    if (_on_file) {
        _file->write_file(value);
        return;
    }
    if (!_available)
        return;

    QKeychain::Job* job = nullptr;
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(QString::fromLatin1(SERVICE));
    } else {
        auto* write_job = new QKeychain::WritePasswordJob(QString::fromLatin1(SERVICE));
        write_job->setTextData(value);
        job = write_job;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromLatin1(KEY));
    QObject::connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* done) {
        const QKeychain::Error error = done->error();
        // Removing an entry that is not there is no failure; anything else
        // means the value now lives in memory only.
        if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
            _available = false;
            if (_file && !_on_file) {
                _on_file = true;
                _file->write_file(_value);
            }
        }
    });
    job->start();
}
