// Autostart and Explorer's menu entries: the current user's registry and the
// SendTo folder. What is written is decided in windows_integration.cpp; this
// only hands it to the system.
#include <windows.h>

#include <QFileInfo>
#include <QProcessEnvironment>

#include "errors.h"
#include "paths.h"
#include "platform.h"
#include "windows_integration.h"

namespace snaplark::platform {

namespace {

using namespace windows_desktop;

QString error_text(LSTATUS code) { return windows_error_text(static_cast<unsigned long>(code)); }

// Points into the text's own buffer without a copy, so the string must outlive the system call
// that reads it. The cast works because wchar_t has 16 bits on Windows, like QString's units.
LPCWSTR wide(const QString &text) { return reinterpret_cast<LPCWSTR>(text.utf16()); }

// The default value has no name.
LPCWSTR value_name(const QString &name) { return name.isEmpty() ? nullptr : wide(name); }

// Either code means there is nothing to delete, which the two delete methods count as success.
bool missing(LSTATUS code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Registry access below HKEY_CURRENT_USER. Each method that needs a handle opens and closes its
// own, so the object holds no state and callers make one per operation. The writing and deleting
// methods return an error text, empty on success; the two queries answer false on any failure, not
// only when the entry is absent.
class UserRegistry final : public Registry
{
public:
    QString set_string(const QString &key, const QString &name, const QString &data) override
    {
        HKEY handle = nullptr;
        // Opens the key if it exists and creates it otherwise, missing parent keys included, so
        // callers need not prepare the path.
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (status != ERROR_SUCCESS)
            return error_text(status);
        // With the terminating zero, as REG_SZ wants it.
        const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        // The size is in bytes, not characters: a text of 10 characters gives (10 + 1) * 2 = 22.
        status = RegSetValueExW(handle, value_name(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(wide(data)), bytes);
        RegCloseKey(handle);
        return status == ERROR_SUCCESS ? QString() : error_text(status);
    }

    bool has_key(const QString &key) override
    {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return false;
        RegCloseKey(handle);
        return true;
    }

    bool has_value(const QString &key, const QString &name) override
    {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
            return false;
        // With no buffers passed, this only asks whether the value exists, whatever its type or
        // content.
        const LSTATUS status = RegQueryValueExW(handle, value_name(name), nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(handle);
        return status == ERROR_SUCCESS;
    }

    QString delete_value(const QString &key, const QString &name) override
    {
        HKEY handle = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, wide(key), 0, KEY_SET_VALUE, &handle);
        // A key that is absent cannot hold the value, so the wanted state is already reached.
        if (missing(status))
            return {};
        if (status != ERROR_SUCCESS)
            return error_text(status);
        status = RegDeleteValueW(handle, value_name(name));
        RegCloseKey(handle);
        return status == ERROR_SUCCESS || missing(status) ? QString() : error_text(status);
    }

    QString delete_key(const QString &key) override
    {
        // RegDeleteKeyW refuses a key that still has subkeys; callers must delete the children
        // first.
        const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, wide(key));
        return status == ERROR_SUCCESS || missing(status) ? QString() : error_text(status);
    }
};

QString appdata() { return qEnvironmentVariable("APPDATA"); }

}  // namespace

bool AutostartManager::is_autostart_enabled()
{
    UserRegistry registry;
    return autostart_enabled(registry);
}

bool AutostartManager::enable_autostart()
{
    UserRegistry registry;
    // The namespace is spelled out because the plain name would find this class's own
    // enable_autostart() first, which takes no arguments.
    return windows_desktop::enable_autostart(registry, paths::launch_command());
}

bool AutostartManager::disable_autostart()
{
    UserRegistry registry;
    return windows_desktop::disable_autostart(registry);
}

bool AutostartManager::toggle_autostart(bool enable) { return enable ? enable_autostart() : disable_autostart(); }

void AutostartManager::refresh()
{
    // The value then names the program file of this version.
    if (is_autostart_enabled())
        enable_autostart();
}

const QString FileManagerIntegration::LABEL = QStringLiteral("Explorer (Rechtsklick und \"Senden an\")");
const QString FileManagerIntegration::RESTART_HINT;

// The SendTo shortcut lies below this folder, so without APPDATA the integration is not offered.
bool FileManagerIntegration::is_available() { return !appdata().isEmpty(); }

bool FileManagerIntegration::is_installed()
{
    UserRegistry registry;
    // Either half is enough: the menu's command key or the link file in SendTo.
    return menu_installed(registry) || QFileInfo::exists(shortcut_path(appdata()));
}

bool FileManagerIntegration::needs_refresh() { return is_installed(); }

InstallResult FileManagerIntegration::install()
{
    UserRegistry registry;
    // The current environment is the base for the PowerShell process that creates the shortcut.
    return windows_desktop::install(registry, paths::launch_command(), paths::icon_path(), appdata(),
                                    QProcessEnvironment::systemEnvironment());
}

InstallResult FileManagerIntegration::uninstall()
{
    UserRegistry registry;
    return windows_desktop::uninstall(registry, appdata());
}

// Does not look whether the menu exists: called without asking needs_refresh() first, it would
// create one.
void FileManagerIntegration::refresh()
{
    // The menu only; the shortcut is not made again at every start.
    UserRegistry registry;
    install_menu(registry, paths::launch_command(), paths::icon_path());
}

}  // namespace snaplark::platform
