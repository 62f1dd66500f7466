/*
 * Gives every window the program icon and installs Qt's own Simplified Chinese texts from Qt's
 * translations folder.
 */
#include "app/ProgramLook.h"

#include "gui/Artwork.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;

namespace ProgramLook {

void Apply(QApplication& application)
{
    QApplication::setWindowIcon(Artwork::ProgramIcon());

    // The operators read Chinese whatever the machine's locale says.
    auto* translator = new QTranslator(&application);
    // When loading fails, the translator is deleted and Qt's texts stay English; parented to the
    // application, it otherwise lives as long as the application does.
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), u"qtbase"_s, u"_"_s,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace ProgramLook
