// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ModuleLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

namespace {

QStringList moduleFolders()
{
    QStringList folders;
    if (QCoreApplication::instance()) {
        folders.append(QCoreApplication::applicationDirPath());
        // Installed: beside bin/ wherever the tree was put (a package installs under /usr whatever the prefix the
        // build was configured with).
        folders.append(QCoreApplication::applicationDirPath() + QStringLiteral("/../" VELMORA_MODULE_RELATIVE_DIR));
    }
    folders.append(QStringLiteral(VELMORA_MODULE_INSTALLED_DIR));
    folders.append(QStringLiteral(VELMORA_MODULE_BUILD_DIR));
    return folders;
}

void *open(const QByteArray &file, QString *error, const QString &fallback)
{
    // RTLD_LOCAL: a module's own copies of our static libraries must not stand in for the program's.
    void *handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        *error = why ? QString::fromLocal8Bit(why) : fallback;
    }
    return handle;
}

} // namespace

namespace ModuleLoader {

void *openLibrary(const char *soname, QString *error)
{
    return open(QByteArray(soname), error, QStringLiteral("%1 cannot be loaded").arg(QLatin1String(soname)));
}

void *openModule(const char *fileName, QString *error)
{
    for (const QString &folder : moduleFolders()) {
        const QString file = folder + QLatin1Char('/') + QLatin1String(fileName);
        if (!QFileInfo(file).isFile())
            continue;
        if (void *handle = open(QFile::encodeName(file), error, QStringLiteral("%1 cannot be loaded").arg(file)))
            return handle;
    }
    return nullptr;
}

void *findSymbol(void *handle, const char *name)
{
    return ::dlsym(handle, name);
}

} // namespace ModuleLoader
