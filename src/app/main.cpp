// The program: finds its folder, then hands over to the composition root.

#include "app/DoorlockInterface.h"

#include <QFileInfo>
#include <QString>

#include <filesystem>

namespace {

// The folder of the program file itself, with a trailing separator; the log, the settings
// and the database lie there, wherever the program was started from.
QString ProgramDirectory(const char* argv0)
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const QString path = error ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath()
                               : QString::fromStdString(exe.string());
    return QFileInfo(path).absolutePath() + u'/';
}

} // namespace

int main(int argc, char* argv[])
{
    // Found before any Qt object exists: the log and the settings come first.
    TDoorlockInterface program(ProgramDirectory(argv[0]));
    return program.Run(argc, argv);
}
