#pragma once

#include "core/Ports.h"

#include <QList>
#include <QString>

namespace marvex {

// A library file the program carries inside itself (a Qt resource) and writes beside itself
// when it is missing. Neither build has one to carry (see embeddedLibraries), so the list is
// empty and the step keeps only its logic.
struct EmbeddedLibrary {
    QString name;          // lower-case base name; the file is name + ".dll"
    QString resourcePath;  // ":/..." in the program's resources
};

QList<EmbeddedLibrary> embeddedLibraries();

// Writes the resource of lib to appDir + lib.name + ".dll"; logs "ошибка dll файлов" on failure.
void ExtractLibrary(const QString &appDir, const EmbeddedLibrary &lib, LogSink &log);

// For each library in order: extract it unless a regular file of that name already exists.
void provideLibraries(const QString &appDir, const QList<EmbeddedLibrary> &libs, LogSink &log);

}  // namespace marvex
