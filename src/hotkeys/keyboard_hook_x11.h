#pragma once

#include <memory>

#include <QByteArray>

#include "keyboard_hook.h"

namespace snaplark::hotkeys {

// The hook on an X server through its RECORD extension; display_name empty:
// $DISPLAY. HookError when the server cannot be reached or lacks RECORD.
std::unique_ptr<KeyboardHook> load_x11_keyboard_hook(const QByteArray &display_name = {});

}  // namespace snaplark::hotkeys
