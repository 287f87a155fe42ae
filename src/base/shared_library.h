#pragma once

// Shared libraries that the program loads on first use instead of at every
// start. Opened libraries stay loaded for the rest of the process: some keep
// thread-exit handlers and global state that are not safe to unload.
#include <QString>

#ifndef Q_OS_WIN
#include <dlfcn.h>

namespace snaplark::shared_library {

// Null, with the loader's reason in `error`, when the library cannot be opened.
inline void *open(const char *file, QString &error)
{
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        error = QString::fromLocal8Bit(dlerror());
    return library;
}

// Sets `slot` to the entry point `name`; the first one missing is named in `error`.
template <typename Function>
void resolve(void *library, Function &slot, const char *name, const char *library_name, QString &error)
{
    void *symbol = dlsym(library, name);
    if (!symbol && error.isEmpty())
        error = QStringLiteral("%1 fehlt in %2").arg(QLatin1String(name), QLatin1String(library_name));
    slot = reinterpret_cast<Function>(symbol);
}

}  // namespace snaplark::shared_library
#endif
