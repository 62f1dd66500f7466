// Writes the program's icon as PNG files for the hicolor icon theme, so the desktop menu shows
// the same picture as the window: <folder>/<n>x<n>/apps/<name>.png.
//   render-icons <folder> <name>
// Run at build time with QT_QPA_PLATFORM=offscreen.

#include "gui/Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: render-icons <folder> <name>\n");
        return 64;
    }
    const QIcon icon = Artwork::ProgramIcon();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap = icon.pixmap(QSize(size, size));
        // The icon is drawn up to 128 pixels; the theme's larger size is scaled from that.
        if (pixmap.width() != size)
            pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString folder = u"%1/%2x%2/apps"_s.arg(args.at(1)).arg(size);
        const QString file = u"%1/%2.png"_s.arg(folder, args.at(2));
        if (!QDir().mkpath(folder) || !pixmap.save(file, "PNG")) {
            std::fprintf(stderr, "render-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
