#pragma once

#include <QString>
#include <QVariantMap>

#include "constants.h"

// The main window's decisions as plain functions; the widgets only ask.
namespace snaplark::app::rules {

inline constexpr int PAGE_LOGIN = 0;
inline constexpr int PAGE_MAIN = 1;

int page_for(bool signed_in);

// Milliseconds between a trigger and the screen read: the configured delay,
// plus time for a shown window to vanish unless the region is chosen live
// (the live overlay hides itself first).
int capture_delay_ms(long long delay_s, bool window_visible, bool live_region);

// What a sign-in may start with: "https://", and "http://" in a development build.
bool server_usable(const QString &server, bool release = constants::release_build());

// The notification text of a recognised text: whole up to 120 characters.
QString text_preview(const QString &text);

// Rich texts of the pages.
QString account_label(const QString &account, const QString &host);
QString code_message(const QString &uri);

// The visible parts of the sign-in page.
struct SignInPage {
    bool sign_in_enabled = true;
    bool code_button_visible = true;
    bool cancel_visible = false;
};
SignInPage sign_in_page(bool running);

// Where the window is at start: signed out it must show for the sign-in;
// signed in it stays in a shown tray, else it starts minimised.
enum class StartView { Window, Tray, Minimised };
StartView start_view(bool signed_in, bool tray_shown);

// Closing hides into the tray only when the user wants it and the icon is
// really there; otherwise nothing would be left to bring the window back.
bool close_to_tray(bool tray_setting, bool tray_shown);

// A single or double click on the tray icon brings the window.
bool activation_shows_window(int activation_reason);

// Text of the info box.
QString info_text(const QString &account_text, const QString &capture_text, const QString &platform);

}  // namespace snaplark::app::rules
