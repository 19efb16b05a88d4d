// The record probe's machinery: reading and writing one declared type, its TypeScript form, and
// the registration of a type under its names. The registrations are spread over a few units, as
// each instantiates the readers and writers of its records.
#pragma once

#include <clocale>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <typeindex>

#include "affinity/affinity_records.h"
#include "ai/ai.h"
#include "ai/ai_records.h"
#include "analysis_cleanup/analysis_cleanup.h"
#include "app/reply_records.h"
#include "audio_edit/audio_edit.h"
#include "base/json/json.h"
#include "base/progress.h"
#include "base/records/audio_analysis_records.h"
#include "base/records/collection_export_records.h"
#include "base/records/editor_records.h"
#include "base/records/file_move_records.h"
#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"
#include "base/records/slideshow_records.h"
#include "catalogue/asset_records.h"
#include "catalog_files/catalog_files.h"
#include "catalogue/catalogue.h"
#include "catalogue/navigation_records.h"
#include "file_ops/snapshot_records.h"
#include "import/import.h"
#include "conversion/conversion.h"
#include "editor_prep/editor_prep.h"
#include "folder_watch/folder_watch.h"
#include "panorama/panorama_records.h"
#include "relink/relink.h"
#include "relink/relocation_records.h"
#include "uninstall/uninstall_records.h"

namespace lumarko::json_probe {


enum class Mode { read_value, read_text, write, pretty };

using Probe = std::function<std::expected<std::string, std::string>(Mode, const std::string&)>;

template <class T>
std::expected<std::string, std::string> probe(Mode mode, const std::string& input) {
    std::expected<T, std::string> value;
    if (mode == Mode::read_text) {
        value = from_json_text<T>(input);
    } else {
        auto tree = jsonio::parse_json_text(input);
        if (!tree) return std::unexpected(tree.error());
        value = from_json_value<T>(*tree);
    }
    if (!value) return std::unexpected(value.error());
    return mode == Mode::pretty ? to_pretty_json(*value) : to_compact_json(*value);
}

// ---- the TypeScript form: what the writer puts out, as the page reads it ----

struct TypeScriptForm {
    std::type_index type;
    std::function<std::string()> declare;  // declares the type and those it refers to; gives its name
};

// The declarations of one run, by name, and the C++ type each name stands for.
struct TypeScriptOut {
    std::map<std::type_index, std::string> names;  // the probe's names win over the records' own
    std::map<std::string, std::string> declarations;
    std::map<std::string, std::type_index> owners;
    std::string error;
};

inline TypeScriptOut* ts_out = nullptr;

template <class T>
std::string ts_type();

inline std::string ts_list_element(const std::string& t) {
    return t.find(' ') == std::string::npos ? t : "(" + t + ")";
}

template <class T>
struct TypeScriptMembers {
    std::string& body;
    template <class C, class M>
    void operator()(std::string_view key, M C::*, jsonio::MemberOptions o = {}) {
        if (o.not_written) return;
        bool omitted = false;
        if constexpr (jsonio::detail::is_optional<M>::value) omitted = o.omit_when_absent;
        body += "  " + std::string(key) + (omitted ? "?: " : ": ") + ts_type<M>() + ";\n";
    }
};

template <class T>
std::string ts_record() {
    const std::type_index id(typeid(T));
    auto known = ts_out->names.find(id);
    std::string name = known != ts_out->names.end()
                           ? known->second
                           : std::string(lk_record_info(static_cast<const T*>(nullptr)).name);
    auto owner = ts_out->owners.find(name);
    if (owner != ts_out->owners.end()) {
        if (owner->second != id) ts_out->error = "two records are named " + name + "; give one a probe name";
        return name;
    }
    ts_out->owners.emplace(name, id);
    ts_out->declarations[name];
    std::string body;
    TypeScriptMembers<T> visit{body};
    lk_record_members(visit, static_cast<const T*>(nullptr));
    // An object type, not an interface: it also fits the page's `Record<string, unknown>` parameters.
    ts_out->declarations[name] = "export type " + name + " = {\n" + body + "};\n";
    return name;
}

template <class T>
std::string ts_type() {
    using namespace jsonio;
    if constexpr (CustomWrite<T>) {
        return "JsonValue";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, JsonValue>) {
        return "JsonValue";
    } else if constexpr (std::is_same_v<T, std::filesystem::path> || std::is_convertible_v<const T&, std::string_view>) {
        return "string";
    } else if constexpr (detail::is_optional<T>::value) {
        return ts_type<typename T::value_type>() + " | null";
    } else if constexpr (detail::is_vector<T>::value) {
        return ts_list_element(ts_type<typename T::value_type>()) + "[]";
    } else if constexpr (detail::is_map<T>::value) {
        return "Record<string, " + ts_type<typename T::mapped_type>() + ">";
    } else if constexpr (detail::is_pair<T>::value) {
        return "[" + ts_type<typename T::first_type>() + ", " + ts_type<typename T::second_type>() + "]";
    } else if constexpr (NamedEnum<T>) {
        std::string out;
        for (auto n : lk_enum_names(static_cast<const T*>(nullptr))) out += (out.empty() ? "\"" : " | \"") + std::string(n) + "\"";
        return out;
    } else if constexpr (Record<T>) {
        return ts_record<T>();
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

inline std::map<std::string, TypeScriptForm>& ts_forms() {
    static std::map<std::string, TypeScriptForm> forms;
    return forms;
}

// Every name also comes as "Name[]" (a list) and "Name?" (optional).
template <class T>
void add(std::map<std::string, Probe>& m, const std::string& name) {
    m[name] = probe<T>;
    m[name + "[]"] = probe<std::vector<T>>;
    m[name + "?"] = probe<std::optional<T>>;
    if constexpr (jsonio::Record<T>) {
        ts_forms().insert_or_assign(name, TypeScriptForm{std::type_index(typeid(T)), [] { return ts_type<T>(); }});
    }
}

// The registrations in four parts of about the same size, in their order.
void add_probes_1(std::map<std::string, Probe>& m);
void add_probes_2(std::map<std::string, Probe>& m);
void add_probes_3(std::map<std::string, Probe>& m);
void add_probes_4(std::map<std::string, Probe>& m);

}  // namespace lumarko::json_probe
