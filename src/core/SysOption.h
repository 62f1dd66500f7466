#pragma once

#include "core/SharedText.h"

#include <QString>
#include <atomic>

// System settings: SysOption (Password and the four ports) and four keys of DoorlockOption.
// The numbers and switches are fixed after Load, each within its range (SettingsRegistry; the
// listening port is kept as written, for the listener to refuse), so that Save, which every
// dialog's change runs, writes back no number out of range; Password is changed by the GUI while
// others may read it, so it is guarded. Until Load the fields hold the defaults. All accessors are
// thread-safe.
class TSysOption
{
public:
    explicit TSysOption(QString fileName);

    void Load();
    void Save(); // throws DoorlockError "Unable to write to <file>"

    QString FileName() const { return m_fileName; }

    int DoorlockPortNo() const { return m_doorlockPortNo.load(); }
    bool UseNativeDoorlockDb() const { return m_useNativeDoorlockDb.load(); }
    bool SaveDoorlockRecord() const { return m_saveDoorlockRecord.load(); }
    int PolicePortNo() const { return m_policePortNo.load(); }
    int MemberPortNo() const { return m_memberPortNo.load(); }
    int ScanPortNo() const { return m_scanPortNo.load(); }
    int DelayMinutes() const { return m_delayMinutes.load(); }
    int DelayMinutes2() const { return m_delayMinutes2.load(); }
    QString Password() const { return m_password.Get(); }
    void SetPassword(const QString& value) { m_password.Set(value); }

private:
    std::atomic<int> m_doorlockPortNo{8886};
    std::atomic<bool> m_useNativeDoorlockDb{false};
    std::atomic<bool> m_saveDoorlockRecord{false};
    std::atomic<int> m_policePortNo{8885};
    std::atomic<int> m_memberPortNo{8883};
    std::atomic<int> m_scanPortNo{8881};
    const QString m_fileName;
    TSharedText m_password;
    std::atomic<int> m_delayMinutes{0};
    std::atomic<int> m_delayMinutes2{0};
};
