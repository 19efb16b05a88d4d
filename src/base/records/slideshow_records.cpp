// Slideshow settings rules and the "show.json" reading of the slideshow import.
#include "base/records/slideshow_records.h"

#include <charconv>
#include <cmath>

#include "base/json/json.h"
#include "base/text.h"

namespace lumarko {

bool slideshow_settings_valid(const SlideshowSettings& s) {
    // The scales only have to be finite, while bewegung is also bound to 0 to 1.
    return s.standzeit >= 100 && s.blendendauer >= 0 && s.startbild >= 0 && s.blendzeit >= 0 &&
           std::isfinite(s.scale_start) && std::isfinite(s.scale_ende) && std::isfinite(s.bewegung) &&
           s.bewegung >= 0 && s.bewegung <= 1;
}

SlideshowPackageSettings package_settings(const SlideshowSettings& s) {
    SlideshowPackageSettings p;
    // Switches travel as 1 or 0 in the package; read_slideshow_package turns every number above 0
    // back into true.
    p.audio = s.audio ? 1 : 0;
    p.audioLoop = s.audio_loop ? 1 : 0;
    p.bewegung = s.bewegung;
    p.bildLoop = s.bild_loop ? 1 : 0;
    p.blendendauer = s.blendendauer;
    p.blendzeit = s.blendzeit;
    p.scaleEnde = s.scale_ende;
    p.scaleStart = s.scale_start;
    p.standzeit = s.standzeit;
    p.startbild = s.startbild;
    return p;
}

namespace {

std::int64_t rounded(double v) {
    double r = std::round(v);  // halves away from zero
    // The negated comparison also catches NaN, which therefore yields the minimum like values that
    // are too small.
    if (!(r >= -9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
    // The bound is 2^63, the first double beyond the range; casting it or more would be undefined.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::optional<ImportedSlideshowPackage> read_slideshow_package(std::string_view text, const SlideshowSettings& base) {
    auto doc = jsonio::parse_json_text(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    // Only a wrong or absent format refuses an object; later parts that are absent or of another
    // type are skipped.
    auto format = doc->find("format");
    if (format == doc->end() || !format->is_string() || format->get_ref<const std::string&>() != kSlideshowFormat)
        return std::nullopt;

    ImportedSlideshowPackage out;
    // Starting from the caller's settings lets each key that is absent or unusable keep its base
    // value.
    out.settings = base;
    // Both lists feed the one path list, slides first and then audio, each in document order with
    // duplicates kept.
    for (const char* list : {"slides", "audio"}) {
        auto entries = doc->find(list);
        if (entries == doc->end() || !entries->is_array()) continue;
        for (const auto& e : *entries) {
            if (!e.is_object()) continue;
            auto p = e.find("sourcePath");
            if (p == e.end() || !p->is_string()) continue;
            const auto& path = p->get_ref<const std::string&>();
            // Paths of nothing but whitespace are dropped; others are stored untrimmed.
            if (path.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
            out.source_paths.push_back(path);
        }
    }
    if (auto name = doc->find("name"); name != doc->end() && name->is_string()) out.name = name->get<std::string>();

    auto settings = doc->find("settings");
    if (settings != doc->end() && settings->is_object()) {
        // Yields nothing for an absent key, a value that is not a number or one that is not
        // finite, so the assignments below leave that setting alone.
        auto number = [&](const char* key) -> std::optional<double> {
            auto v = settings->find(key);
            if (v == settings->end() || !v->is_number()) return std::nullopt;
            double d = v->get<double>();
            if (!std::isfinite(d)) return std::nullopt;
            return d;
        };
        auto& s = out.settings;
        // Times are taken as milliseconds as they stand, without the seconds rule of
        // read_slideconfig_text. Apart from bewegung no range is enforced here; those limits are
        // in slideshow_settings_valid.
        if (auto v = number("standzeit")) s.standzeit = rounded(*v);
        if (auto v = number("blendendauer")) s.blendendauer = rounded(*v);
        if (auto v = number("startbild")) s.startbild = rounded(*v);
        if (auto v = number("blendzeit")) s.blendzeit = rounded(*v);
        if (auto v = number("scaleStart")) s.scale_start = *v;
        if (auto v = number("scaleEnde")) s.scale_ende = *v;
        if (auto v = number("bewegung")) s.bewegung = std::clamp(*v, 0.0, 1.0);
        if (auto v = number("bildLoop")) s.bild_loop = *v > 0;
        if (auto v = number("audioLoop")) s.audio_loop = *v > 0;
        if (auto v = number("audio")) s.audio = *v > 0;
    }
    return out;
}

namespace {

// A decimal number as the whole text (an optional sign, "+" included); infinity, NaN and values
// beyond the double range count as no number.
std::optional<double> finite_number(std::string_view text) {
    // std::from_chars accepts no leading "+", so one is removed. It stays before a second sign, so
    // "+-5" fails instead of reading as -5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end must be reached, so "12abc" is no number. from_chars does read "inf" and "nan",
    // hence the finiteness test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Values above 0 and below 100 count as seconds: 5 becomes 5000 and 0.5 becomes 500, while 100
// stays 100 ms. Zero and negative values are only rounded.
std::int64_t milliseconds(double v) { return rounded(v > 0 && v < 100 ? v * 1000 : v); }

}  // namespace

// Works on its own copy of the settings, line by line; unusable lines and unknown keys change
// nothing, and the last usable line of a repeated key wins.
SlideshowSettings read_slideconfig_text(std::string_view text, SlideshowSettings s) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline the rest is the last line, and removing all of it ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Takes off the carriage return of files with CRLF line ends.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The first "=" splits the line; a further one stays in the value and makes it fail as a
        // number.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = ascii_lower(trim_unicode(line.substr(0, eq)));
        if (key.empty()) continue;
        auto value = finite_number(trim_unicode(line.substr(eq + 1)));
        if (!value) continue;
        const double v = *value;
        // Keys are compared in lower case, so "ScaleStart" matches too. Only the three durations
        // go through milliseconds(); startbild is merely rounded, so 5 stays 5.
        if (key == "standzeit") s.standzeit = milliseconds(v);
        else if (key == "blendendauer") s.blendendauer = milliseconds(v);
        else if (key == "blendzeit") s.blendzeit = milliseconds(v);
        else if (key == "startbild") s.startbild = rounded(v);
        else if (key == "scalestart") s.scale_start = v;
        else if (key == "scaleende") s.scale_ende = v;
        else if (key == "bewegung") s.bewegung = std::clamp(v, 0.0, 1.0);
        else if (key == "bildloop") s.bild_loop = v > 0;
        else if (key == "audioloop") s.audio_loop = v > 0;
        else if (key == "audio") s.audio = v > 0;
    }
    return s;
}

}  // namespace lumarko
