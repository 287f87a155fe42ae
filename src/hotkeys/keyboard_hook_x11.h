#pragma once

#include <memory>

#include <QByteArray>

#include "keyboard_hook.h"

namespace snaplark::hotkeys {

// The hotkeys and the key recorder on an X server, over connections of
// their own; display_name empty: $DISPLAY. HookError when the server cannot
// be reached.
std::unique_ptr<KeyboardHook> load_x11_keyboard_hook(const QByteArray &display_name = {});

}  // namespace snaplark::hotkeys
