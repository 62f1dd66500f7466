// TBridgeProcess on Windows: CreateProcess with anonymous pipes. The pipe ends are kept as C
// runtime descriptors so the class's members are the same on both systems.
#include "doorlock/BridgeProcess.h"

#include <QDir>

#include <QThread>

#include <algorithm>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Anonymous pipes cannot be waited on: a read looks for data this often.
constexpr int ReadCheckMs = 2;

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::_close(fd);
    fd = -1;
}

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

QString SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message =
        length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : u"error %1"_s.arg(code);
    ::LocalFree(text);
    return message;
}

// One argument as the C runtime's command-line parser gives it back: quotes around it when it
// has blanks or quotes, backslashes doubled only before a quote.
QString Quoted(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(u' ') && !argument.contains(u'\t') &&
        !argument.contains(u'"'))
        return argument;
    QString quoted = u"\""_s;
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"')
            quoted += QString(backslashes * 2 + 1, u'\\');
        else
            quoted += QString(backslashes, u'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

QString EnvironmentName(const QString& entry)
{
    // Windows keeps per-drive entries such as "=C:=C:\\"; their name starts at the first '='.
    return entry.left(entry.indexOf(u'=', 1));
}

// Our entries and every inherited one whose name (case-blind, as on Windows) is not among
// them, sorted by name as Windows keeps them, as a block of NUL-ended strings ended by another
// NUL.
std::wstring EnvironmentBlock(const QStringList& own)
{
    QStringList entries = own;
    wchar_t* inherited = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; entry && *entry; entry += wcslen(entry) + 1) {
        const QString text = QString::fromWCharArray(entry);
        bool replaced = false;
        for (const QString& mine : own)
            replaced = replaced || EnvironmentName(mine).compare(EnvironmentName(text),
                                                                 Qt::CaseInsensitive) == 0;
        if (!replaced)
            entries << text;
    }
    ::FreeEnvironmentStringsW(inherited);
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return EnvironmentName(a).compare(EnvironmentName(b), Qt::CaseInsensitive) < 0;
    });
    std::wstring block;
    for (const QString& entry : entries) {
        block += entry.toStdWString();
        block += L'\0';
    }
    block += L'\0';
    return block;
}

} // namespace

TBridgeProcess::~TBridgeProcess()
{
    Kill();
}

bool TBridgeProcess::Start(const QString& program, const QStringList& arguments,
                           const QStringList& environment, QString& error,
                           const QString& workingDir)
{
    // The child's ends are inherited, ours are not.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inheritable, 0) ||
        !::CreatePipe(&outRead, &outWrite, &inheritable, 0)) {
        error = u"pipe: "_s + SystemMessage(::GetLastError());
        for (HANDLE handle : {inRead, inWrite, outRead, outWrite})
            if (handle)
                ::CloseHandle(handle);
        return false;
    }
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    // Only the pipe ends (and our standard error, as on Linux) pass to the child, not whatever
    // else this process holds inheritable.
    std::vector<HANDLE> passed{inRead, outWrite};
    HANDLE errorOut = nullptr;
    const HANDLE ownError = ::GetStdHandle(STD_ERROR_HANDLE);
    if (ownError && ownError != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), ownError, ::GetCurrentProcess(), &errorOut, 0,
                          TRUE, DUPLICATE_SAME_ACCESS))
        passed.push_back(errorOut);
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    const bool listReady =
        ::InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
        ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed.data(),
                                    passed.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errorOut;
    startup.lpAttributeList = listReady ? list : nullptr;

    QString commandLine = Quoted(program);
    for (const QString& argument : arguments)
        commandLine += u' ' + Quoted(argument);
    std::wstring command = commandLine.toStdWString();
    std::wstring environmentBlock = EnvironmentBlock(environment);

    PROCESS_INFORMATION started{};
    // No console window for the bridge. The program is named in full, so the system searches
    // for nothing (not in the working folder either).
    const std::wstring application = QDir::toNativeSeparators(program).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(workingDir).toStdWString();
    const BOOL created =
        ::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                             (listReady ? EXTENDED_STARTUPINFO_PRESENT : 0),
                         environmentBlock.data(), workingDir.isEmpty() ? nullptr : folder.c_str(),
                         &startup.StartupInfo, &started);
    const DWORD createError = ::GetLastError();
    if (listReady)
        ::DeleteProcThreadAttributeList(list);
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    if (errorOut)
        ::CloseHandle(errorOut);
    m_inFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(inWrite), _O_WRONLY | _O_BINARY);
    m_outFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(outRead), _O_RDONLY | _O_BINARY);
    if (!created) {
        m_pid = -1;
        CloseFds();
        error = program + u": "_s + SystemMessage(createError);
        return false;
    }
    // The bridge ends with this process, however it ends: a bridge left behind would go on
    // writing a card nobody waits for. Started suspended, so it does nothing outside the job.
    m_job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (m_job && !(::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits,
                                             sizeof limits) &&
                   ::AssignProcessToJobObject(m_job, started.hProcess))) {
        ::CloseHandle(m_job);
        m_job = nullptr;
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    m_process = started.hProcess;
    m_pid = pid_t(started.dwProcessId);
    m_end.clear();
    return true;
}

bool TBridgeProcess::Write(const QByteArray& bytes)
{
    if (m_inFd < 0)
        return false;
    // A child that has gone makes the write fail; Windows raises no signal for it.
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD written = 0;
        if (!::WriteFile(HandleOf(m_inFd), bytes.constData() + done, DWORD(bytes.size() - done),
                         &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

TBridgeProcess::TRead TBridgeProcess::Read(QByteArray& into, const QDeadlineTimer& deadline)
{
    const auto take = [&](DWORD available) {
        char buffer[4096];
        DWORD n = 0;
        const DWORD wanted = available < sizeof buffer ? available : DWORD(sizeof buffer);
        if (!::ReadFile(HandleOf(m_outFd), buffer, wanted, &n, nullptr) || n == 0) {
            CloseFd(m_outFd);
            return TRead::Closed;
        }
        into.append(buffer, qsizetype(n));
        return TRead::Data;
    };
    for (;;) {
        if (m_outFd < 0)
            return TRead::Closed;
        DWORD available = 0;
        if (!::PeekNamedPipe(HandleOf(m_outFd), nullptr, 0, nullptr, &available, nullptr)) {
            // The child ended or closed its output.
            CloseFd(m_outFd);
            return TRead::Closed;
        }
        if (available > 0)
            return take(available);
        // What the child wrote before its end is read first.
        if (HasEnded()) {
            if (::PeekNamedPipe(HandleOf(m_outFd), nullptr, 0, nullptr, &available, nullptr) &&
                available > 0)
                return take(available);
            CloseFd(m_outFd);
            return TRead::Closed;
        }
        if (deadline.hasExpired())
            return TRead::TimedOut;
        const qint64 left = deadline.remainingTime();
        QThread::msleep(left < 0 || left > ReadCheckMs ? ReadCheckMs : unsigned(left));
    }
}

bool TBridgeProcess::HasEnded()
{
    if (!m_process)
        return true;
    if (::WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    Reaped(int(code));
    return true;
}

void TBridgeProcess::Stop(int graceMs)
{
    CloseFd(m_inFd);
    if (m_process)
        ::WaitForSingleObject(m_process, DWORD(graceMs < 0 ? 0 : graceMs));
    Kill();
}

void TBridgeProcess::Kill()
{
    if (m_process && !HasEnded()) {
        ::TerminateProcess(m_process, 1);
        ::WaitForSingleObject(m_process, INFINITE);
        // Said as on Linux: the log tells the program's own stop from the bridge's end.
        m_end = u"stopped by the program"_s;
        ::CloseHandle(m_process);
        m_process = nullptr;
        m_pid = -1;
    }
    CloseJob();
    CloseFds();
}

void TBridgeProcess::CloseJob()
{
    if (m_job)
        ::CloseHandle(m_job);
    m_job = nullptr;
}

void TBridgeProcess::Reaped(int status)
{
    ::CloseHandle(m_process);
    m_process = nullptr;
    CloseJob();
    m_pid = -1;
    m_end = u"exit code "_s + QString::number(status);
}

void TBridgeProcess::CloseFds()
{
    CloseFd(m_inFd);
    CloseFd(m_outFd);
}
