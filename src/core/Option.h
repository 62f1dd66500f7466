#pragma once

#include "core/SharedText.h"

#include <QString>

// Encoder settings: section DoorlockOption, keys PortName and DataBasePath.
// Until Load the fields hold the defaults. Thread-safe: the GUI changes PortName while
// the listener's threads read it.
class TOption
{
public:
    explicit TOption(QString fileName);

    void Load();
    void Save(); // throws DoorlockError "Unable to write to <file>"

    // 1 to 10 for exactly "COM1" to "COM10"; 0 for any other name.
    int PortNumber() const;

    QString FileName() const { return m_fileName; }
    QString PortName() const { return m_portName.Get(); }
    void SetPortName(const QString& value) { m_portName.Set(value); }
    QString DataBasePath() const { return m_dataBasePath.Get(); }
    void SetDataBasePath(const QString& value) { m_dataBasePath.Set(value); }

private:
    const QString m_fileName;
    TSharedText m_portName;
    TSharedText m_dataBasePath;
};
