// TLoadPermission on Windows: the file's and the folders' owners and access lists. Only the
// system, the administrators, TrustedInstaller and the account running the program may own
// them or hold a right that changes them (writing, adding, deleting, changing the access list
// or the owner).
#include "core/LoadPermission.h"

#include <QDir>
#include <QFileInfo>

#include <aclapi.h>
#include <memory>
#include <sddl.h>
#include <windows.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The service that owns the system's own files.
constexpr const wchar_t* TrustedInstallerSid =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct TLocalFree
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

std::unique_ptr<void, TLocalFree> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<void, TLocalFree> buffer(::LocalAlloc(LPTR, size));
    const bool ok = buffer && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    ::CloseHandle(token);
    if (!ok)
        return nullptr;
    const PSID sid = static_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    std::unique_ptr<void, TLocalFree> copy(::LocalAlloc(LPTR, length));
    if (!copy || !::CopySid(length, copy.get(), sid))
        return nullptr;
    return copy;
}

bool Trusted(PSID sid, PSID self)
{
    if (!sid || !::IsValidSid(sid))
        return false;
    if (::IsWellKnownSid(sid, WinLocalSystemSid) ||
        ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || (self && ::EqualSid(sid, self)))
        return true;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return false;
    const bool installer = ::wcscmp(text, TrustedInstallerSid) == 0;
    ::LocalFree(text);
    return installer;
}

QString AccountName(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return QString::fromWCharArray(domain) + u'\\' + QString::fromWCharArray(name);
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return u"an unknown account"_s;
    const QString sidText = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sidText;
}

QString ProblemOf(const QString& path, PSID self)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return path + u" cannot be examined"_s;
    const std::unique_ptr<void, TLocalFree> release(descriptor);
    if (!Trusted(owner, self))
        return path + u" belongs to another account ("_s + AccountName(owner) + u')';
    // No access list at all grants everything to everyone.
    if (!dacl)
        return path + u" is writable by every account"_s;
    constexpr ACCESS_MASK Changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                    FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry))
            return path + u" cannot be examined"_s;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // Entries only handed down to what the folder will hold do not apply to it.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & Changes) != 0 && !Trusted(sid, self))
            return path + u" is writable by "_s + AccountName(sid);
    }
    return {};
}

} // namespace

QString TLoadPermission::Problem(const QString& path)
{
    const auto self = CurrentUserSid();
    const QFileInfo name(path);
    QStringList checked = {name.absoluteFilePath(), name.absolutePath()};
    // A link is only as safe as what it leads to.
    if (const QString target = name.canonicalFilePath(); !target.isEmpty())
        checked << target << QFileInfo(target).absolutePath();
    for (const QString& each : checked)
        if (QString problem = ProblemOf(each, self.get()); !problem.isEmpty())
            return problem;
    return {};
}
