#include "platform/credential_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

std::shared_ptr<CredentialStore> CredentialStore::make_protected()
{
    return std::make_shared<KeychainCredentialStore>();
}

KeychainCredentialStore::KeychainCredentialStore(QObject* parent) : KeychainCredentialStore(Timing(), parent) {}

KeychainCredentialStore::KeychainCredentialStore(Timing timing, QObject* parent) : QObject(parent), _timing(timing)
{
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
    }
    return _value;
}

void KeychainCredentialStore::write(const QString& value)
{
    if (!_read_done)
        read();
    _value = value;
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
        if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
            _available = false;
    });
    job->start();
}
