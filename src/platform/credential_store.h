#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Holds one secret of the application: the BeatSaver session cookie.
// Implementations never write it anywhere in the clear and never log it.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored value, empty when there is none.
    virtual QString read() = 0;
    // Stores the value; an empty value removes the entry.
    virtual void write(const QString& value) = 0;
    // Whether the value outlives the run (false: kept in memory only).
    virtual bool is_persistent() const = 0;
    // The file the value is kept in when no protected storage answers (empty
    // while it is in protected storage or in memory).
    virtual QString plain_file() const { return {}; }

    // The platform's protected storage (QtKeychain), falling back to a file
    // of its own in the app data folder when that storage does not answer.
    static std::shared_ptr<CredentialStore> make_protected();
};
using CredentialStorePtr = std::shared_ptr<CredentialStore>;

// Keeps the value for the run only; used by tests and whenever no protected
// storage answers.
class MemoryCredentialStore : public CredentialStore {
public:
    explicit MemoryCredentialStore(QString value = {}) : _value(std::move(value)) {}

    QString read() override { return _value; }
    void write(const QString& value) override
    {
        _value = value;
        ++writes;
    }
    bool is_persistent() const override { return false; }

    int writes = 0;  // how often write() was called, so tests can see redundant writes

private:
    QString _value;
};

// Keeps the value in a file of its own that only the user may read or write
// (mode 0600, set when the file is made, never widened), written whole
// through a temporary file and read bounded. For a desktop without protected
// storage; never the settings file.
class FileCredentialStore : public CredentialStore {
public:
    static constexpr qint64 MAX_BYTES = 16 * 1024;
    static QString DEFAULT_PATH();  // "session_cookie" in the app data folder

    explicit FileCredentialStore(QString path = {});

    QString read() override;
    // False when the file could not be written (or removed).
    void write(const QString& value) override { write_file(value); }
    bool write_file(const QString& value);
    bool is_persistent() const override { return true; }
    QString plain_file() const override { return _path; }
    QString path() const { return _path; }

private:
    QString _path;
};

// The system's credential storage through QtKeychain (Secret Service, macOS
// Keychain, Windows Credential Manager, Android keystore), service "tundrel",
// one entry. The plain-text fallback of QtKeychain stays off: when the
// storage does not answer (a desktop without Secret Service), the value goes
// to the fallback file (FileCredentialStore) when one is given, else it is
// kept in memory for the run. A value found in that file while the keychain
// answers moves into the keychain and the file goes.
class KeychainCredentialStore : public QObject, public CredentialStore {
    Q_OBJECT
public:
    static constexpr const char* SERVICE = "tundrel";
    static constexpr const char* KEY = "session_cookie";
    static constexpr int READ_TIMEOUT_MS = 2000;

    struct Timing {
        int read_timeout_ms = READ_TIMEOUT_MS;
    };

    explicit KeychainCredentialStore(QObject* parent = nullptr);
    explicit KeychainCredentialStore(Timing timing, QObject* parent = nullptr, QString fallback_file = {});

    // Waits for the keychain at most read_timeout_ms, in a local event loop,
    // since the settings are loaded synchronously at start-up. Read once; the
    // value in memory is the truth afterwards.
    QString read() override;
    // Fire-and-forget: the value is taken in memory at once and handed to the
    // keychain when it answered the read; a failed job keeps it in memory.
    void write(const QString& value) override;
    bool is_persistent() const override { return _available || _on_file; }
    QString plain_file() const override { return _on_file ? _file->path() : QString(); }

private:
    Timing _timing;
    std::unique_ptr<FileCredentialStore> _file;
    bool _on_file = false;  // the keychain did not answer: the file holds it
    QString _value;
    bool _read_done = false;
    bool _available = false;  // the keychain answered
};
