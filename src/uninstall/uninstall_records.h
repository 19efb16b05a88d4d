// The uninstall plan: the reply of the preview and the helper's "plan.json".
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko::uninstall {

struct Plan {
    std::string token;  // version-4 UUID of the preview
    std::vector<std::filesystem::path> targets;
    std::vector<std::filesystem::path> retained;
    std::vector<std::string> notes;
    std::vector<std::string> registry_keys;
    std::vector<std::filesystem::path> empty_directories;
    std::filesystem::path executable;
    bool operator==(const Plan&) const = default;
};
LK_RECORD(Plan, LK_M(token), LK_M(targets), LK_M(retained), LK_M(notes), LK_M(registry_keys),
          LK_M(empty_directories), LK_M(executable))

// The sentences every plan's notes begin with, in this order.
inline constexpr std::array<std::string_view, 4> kFixedNotes = {
    "Originalbilder, Musik, Filme, exportierte Ergebnisse, Entwicklungsordner und separat installierte Werkzeuge "
    "bleiben erhalten.",
    "API-Schlüssel bleiben im Schlüsselbund. Diese Einträge können nicht in den "
    "Papierkorb gelegt werden.",
    "Weitere, selbst gespeicherte Katalogkopien und Installer an unbekannten Speicherorten werden nicht automatisch "
    "gefunden. Kataloge können unten zusätzlich ausgewählt werden.",
    "Andere laufende Lumarko-Instanzen vorher schließen. Gesperrte oder nicht verschiebbare Dateien bleiben erhalten "
    "und werden im Ergebnis gemeldet.",
};

}  // namespace lumarko::uninstall
