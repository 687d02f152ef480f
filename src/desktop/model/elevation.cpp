#include "desktop/model/elevation.hpp"

#include "desktop/model/launcher.hpp"

namespace kelvane::desktop {

// Decides how the settings window starts. Without the need for elevation it opens; otherwise
// pkexec, the installed polkit action naming this program and an X11 display are checked in that
// order, and the first one missing is the view-only reason.
SettingsDecision settings_start(const std::vector<std::string>& args, bool write_refused, bool root,
                                const ElevationFacts& facts) {
    if (!settings_needs_elevation(args, write_refused, root)) return {SettingsStart::Open, {}};
    if (!facts.pkexec_found) return {SettingsStart::ViewOnly, "brak programu pkexec"};
    if (!facts.policy_names_program)
        return {SettingsStart::ViewOnly, "okno nie jest zainstalowane z pakietu kelvane-gui, brak akcji polkit"};
    if (!facts.x11_display) return {SettingsStart::ViewOnly, "pkexec nie przekaże oknu ekranu: brak DISPLAY"};
    return {SettingsStart::Relaunch, {}};
}

bool policy_names_program(std::string_view policy_text, std::string_view program) {
    // The annotation must match exactly, path included; an empty program never matches.
    const std::string annotation = "<annotate key=\"org.freedesktop.policykit.exec.path\">" + std::string(program) + "</annotate>";
    return !program.empty() && policy_text.find(annotation) != std::string_view::npos;
}

// The reason goes in parentheses in the first sentence.
std::string elevation_unavailable_text(std::string_view why) {
    return "Zapis ustawień wymaga uprawnień administratora, a nie można ich tu uzyskać (" + std::string(why) +
           ").\n\nOkno ustawień otworzy się tylko do podglądu. Aby zmienić ustawienia, uruchom je jako root: "
           "sudo kelvane-gui config";
}

}  // namespace kelvane::desktop
