/*
 * Loads and saves the system options of one INI file through TPrivateProfile, which opens the file
 * afresh on each call. Load reads the password as text, the ports and delays through
 * IntegerSetting and the two switches as booleans. Save writes the same keys back from the current
 * accessor values.
 */
#include "core/SysOption.h"

#include "core/IntegerSetting.h"
#include "core/PrivateProfile.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto SysSection = "SysOption"_L1;
constexpr auto DoorlockSection = "DoorlockOption"_L1;
constexpr auto DefaultPassword = "tervix"_L1;

} // namespace

TSysOption::TSysOption(QString fileName)
    : m_fileName(std::move(fileName)), m_password(DefaultPassword)
{}

void TSysOption::Load()
{
    const TPrivateProfile ini(m_fileName);
    // SetPassword swaps the text under TSharedText's lock, so a reader on another thread gets
    // either the old or the new password.
    SetPassword(ini.ReadString(SysSection, u"Password"_s, DefaultPassword));
    // These defaults match the field initialisers and the registry's table, so a missing key
    // leaves the value a fresh object already holds.
    m_doorlockPortNo = IntegerSetting::Read(ini, SysSection, u"DoorlockPortNo"_s, 8886);
    m_policePortNo = IntegerSetting::Read(ini, SysSection, u"PolicePortNo"_s, 8885);
    m_memberPortNo = IntegerSetting::Read(ini, SysSection, u"MemberPortNo"_s, 8883);
    m_scanPortNo = IntegerSetting::Read(ini, SysSection, u"ScanPortNo"_s, 8881);
    m_delayMinutes = IntegerSetting::Read(ini, DoorlockSection, u"DelayMinutes"_s, 0);
    m_delayMinutes2 = IntegerSetting::Read(ini, DoorlockSection, u"DelayMinutes2"_s, 0);
    m_useNativeDoorlockDb = ini.ReadBool(DoorlockSection, u"UseNativeDoorlockDb"_s, false);
    m_saveDoorlockRecord = ini.ReadBool(DoorlockSection, u"SaveDoorlockRecord"_s, false);
}

void TSysOption::Save()
{
    // Each key is written by itself: a failure leaves the earlier keys written.
    TPrivateProfile ini(m_fileName);
    // Password() is read once here, so a SetPassword racing with Save is either written now or
    // left for the next Save.
    ini.WriteString(SysSection, u"Password"_s, Password());
    ini.WriteInteger(SysSection, u"DoorlockPortNo"_s, DoorlockPortNo());
    ini.WriteInteger(SysSection, u"PolicePortNo"_s, PolicePortNo());
    ini.WriteInteger(SysSection, u"MemberPortNo"_s, MemberPortNo());
    ini.WriteInteger(SysSection, u"ScanPortNo"_s, ScanPortNo());
    ini.WriteInteger(DoorlockSection, u"DelayMinutes"_s, DelayMinutes());
    ini.WriteInteger(DoorlockSection, u"DelayMinutes2"_s, DelayMinutes2());
    ini.WriteBool(DoorlockSection, u"UseNativeDoorlockDb"_s, UseNativeDoorlockDb());
    ini.WriteBool(DoorlockSection, u"SaveDoorlockRecord"_s, SaveDoorlockRecord());
}
