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

    // The platform's protected storage (QtKeychain).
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

// The system's credential storage through QtKeychain (Secret Service, macOS
// Keychain, Windows Credential Manager, Android keystore), service "tundrel",
// one entry. The plain-text fallback of QtKeychain stays off: when the
// storage does not answer (a headless machine without Secret Service), the
// value is kept in memory for the run instead.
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
    explicit KeychainCredentialStore(Timing timing, QObject* parent = nullptr);

    // Waits for the keychain at most read_timeout_ms, in a local event loop,
    // since the settings are loaded synchronously at start-up. Read once; the
    // value in memory is the truth afterwards.
    QString read() override;
    // Fire-and-forget: the value is taken in memory at once and handed to the
    // keychain when it answered the read; a failed job keeps it in memory.
    void write(const QString& value) override;
    bool is_persistent() const override { return _available; }

private:
    Timing _timing;
    QString _value;
    bool _read_done = false;
    bool _available = false;  // the keychain answered
};
