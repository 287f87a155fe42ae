// Active window on Windows: compiled on Windows only; the cut itself is the
// pure window_cut() that the Linux tests cover.
#include "capture.h"

#include <windows.h>
#include <dwmapi.h>

#include <QGuiApplication>
#include <QScreen>

#include "geometry.h"

namespace snaplark::capture {

QImage _grab_active_window_windows()
{
    HWND hwnd = GetForegroundWindow();
    if (!hwnd)
        return {};
    RECT r{};
    bool have = false;
    if (HMODULE dwm = LoadLibraryW(L"dwmapi.dll")) {
        using Fn = HRESULT(WINAPI *)(HWND, DWORD, PVOID, DWORD);
        // Through a generic function pointer: FARPROC has no parameters.
        const auto generic = reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmGetWindowAttribute"));
        if (auto fn = reinterpret_cast<Fn>(generic))
            have = SUCCEEDED(fn(hwnd, 9 /* DWMWA_EXTENDED_FRAME_BOUNDS */, &r, sizeof r));
        FreeLibrary(dwm);
    }
    if (!have && !GetWindowRect(hwnd, &r))
        return {};
    const QList<QScreen *> screens = QGuiApplication::screens();
    QVector<QRect> physical;
    for (QScreen *screen : screens)
        physical << physical_screen_rect(screen->geometry(), screen->devicePixelRatio());
    const auto cut = window_cut(r.left, r.top, r.right, r.bottom, physical);
    if (!cut)
        return {};
    const QImage whole = screens[cut->screen]->grabWindow(0).toImage();
    const QRect inside = cut->cut.intersected(whole.rect());
    return inside.isEmpty() ? QImage() : whole.copy(inside);
}

}  // namespace snaplark::capture
