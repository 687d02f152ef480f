// Linux: the settings window started by an ordinary user, who may not write
// root's data folder, opens itself again through pkexec (polkit asks for an
// administrator's password) — or says why it cannot and opens to view only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

// The polkit action of the settings window; polkit reads actions only here.
inline constexpr std::string_view POLKIT_ACTION_FILE = "/usr/share/polkit-1/actions/org.kelvane.kelvane-gui.policy";

enum class SettingsStart { Open, Relaunch, ViewOnly };

struct ElevationFacts {
    bool pkexec_found = false;
    bool policy_names_program = false;   // the installed action names this very program
    bool x11_display = false;            // pkexec passes DISPLAY on, not a Wayland socket
};

struct SettingsDecision {
    SettingsStart start = SettingsStart::Open;
    std::string_view why;   // ViewOnly: what is missing
};

// `write_refused`: the data folder refuses this account; `root`: effective
// user id 0. Asks once: a window started with ELEVATED_FLAG opens.
SettingsDecision settings_start(const std::vector<std::string>& args, bool write_refused, bool root,
                                const ElevationFacts& facts);

// True when a polkit policy text carries the exec.path annotation of `program`.
bool policy_names_program(std::string_view policy_text, std::string_view program);

inline constexpr std::string_view ELEVATION_ASK_TEXT =
    "Ustawienia monitora zapisuje tylko administrator: plik config.json jest dostępny tylko dla roota.\n\n"
    "Okno ustawień otworzy się ponownie z uprawnieniami administratora (pkexec) — system poprosi o hasło.";
inline constexpr std::string_view ELEVATION_ASK_GO = "Dalej";
inline constexpr std::string_view ELEVATION_ASK_VIEW = "Tylko podgląd";
// {why} is the decision's reason.
std::string elevation_unavailable_text(std::string_view why);

}  // namespace kelvane::desktop
