/*
 * Load reads both keys of DoorlockOption, passing the defaults to the profile reader, and Save
 * writes the current values back. The values live in shared texts that other threads may read
 * meanwhile.
 */
#include "core/Option.h"

#include "core/PrivateProfile.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto Section = "DoorlockOption"_L1;
constexpr auto DefaultPortName = "COM1"_L1;
constexpr auto DefaultDataBasePath = "C:\\\\"_L1;

} // namespace

TOption::TOption(QString fileName)
    : m_fileName(std::move(fileName)), m_portName(DefaultPortName),
      m_dataBasePath(DefaultDataBasePath)
{}

void TOption::Load()
{
    const TPrivateProfile ini(m_fileName);
    SetPortName(ini.ReadString(Section, u"PortName"_s, DefaultPortName));
    SetDataBasePath(ini.ReadString(Section, u"DataBasePath"_s, DefaultDataBasePath));
}

void TOption::Save()
{
    TPrivateProfile ini(m_fileName);
    ini.WriteString(Section, u"PortName"_s, PortName());
    ini.WriteString(Section, u"DataBasePath"_s, DataBasePath());
}

int TOption::PortNumber() const
{
    const QString portName = PortName();
    // Exact match only: "com1" or "COM01" gives 0.
    for (int number = 1; number <= 10; ++number) {
        if (portName == u"COM"_s + QString::number(number))
            return number;
    }
    return 0;
}
