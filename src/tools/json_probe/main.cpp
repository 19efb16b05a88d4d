// lumarko-json: reads a JSON text from stdin as one declared record (or list, or scalar) and
// prints its compact or pretty form, or the reader's failure text, so the record forms can be
// checked from a shell; "typescript" prints the written form of the records as TypeScript types.
#include "probe.h"

namespace {

using namespace lumarko;
using namespace lumarko::json_probe;

// The TypeScript declarations of one record (with those it refers to) or of all of them.
int print_typescript(const std::string& which) {
    TypeScriptOut out;
    ts_out = &out;
    // The probe's names are known before any record refers to another.
    for (auto& [name, form] : ts_forms()) out.names.emplace(form.type, name);
    for (auto& [name, form] : ts_forms())
        if (which == "all" || which == name) form.declare();
    ts_out = nullptr;
    if (!out.error.empty()) {
        std::fprintf(stderr, "%s\n", out.error.c_str());
        return 1;
    }
    if (out.declarations.empty()) return 2;
    std::string text;
    for (auto& [name, decl] : out.declarations) text += (text.empty() ? "" : "\n") + decl;
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

std::map<std::string, Probe> probes() {
    std::map<std::string, Probe> m;
    add_probes_1(m);
    add_probes_2(m);
    add_probes_3(m);
    add_probes_4(m);
    return m;
}

int usage(const std::map<std::string, Probe>& m) {
    std::fprintf(stderr, "usage: lumarko-json <read-value|read-text|write|pretty> <Record>\n"
                         "       lumarko-json typescript <Record|all>\nrecords:");
    for (const auto& [name, _] : m)
        if (name.back() != ']' && name.back() != '?') std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, " (each also as Name[] and Name?)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Like the desktop program (GTK sets it): the number forms must not follow the locale.
    std::setlocale(LC_ALL, "");
    auto m = probes();
    if (argc != 3) return usage(m);
    if (std::string(argv[1]) == "typescript") {
        int r = print_typescript(argv[2]);
        return r == 2 ? usage(m) : r;
    }
    const std::map<std::string, Mode> modes = {
        {"read-value", Mode::read_value}, {"read-text", Mode::read_text}, {"write", Mode::write}, {"pretty", Mode::pretty}};
    auto mode = modes.find(argv[1]);
    auto p = m.find(argv[2]);
    if (mode == modes.end() || p == m.end()) return usage(m);

    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto out = p->second(mode->second, input);
    const std::string& text = out ? *out : out.error();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return out ? 0 : 1;
}
