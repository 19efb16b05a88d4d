// Reading the external analysis document: it is tried as a bare list, then as the wrapped
// form; when neither reads, only the untagged text is reported.
#include "base/records/audio_analysis_records.h"

#include "base/json/json.h"

namespace lumarko {

namespace {

// The wrapped shape of the document.
struct Wrapped {
    std::vector<ExternalAudioAnalysisEntry> results;
};
LK_RECORD_NAMED(Wrapped, "variant ExternalAudioAnalysisDocument::Wrapped", LK_M(results))

template <class Read>
bool try_shapes(Read read, ExternalAudioAnalysisDocument& doc) {
    if (auto list = read.template operator()<std::vector<ExternalAudioAnalysisEntry>>()) {
        doc.entries = std::move(*list);
        return true;
    }
    if (auto wrapped = read.template operator()<Wrapped>()) {
        doc.entries = std::move(wrapped->results);
        return true;
    }
    return false;
}

}  // namespace

bool lk_json_read(jsonio::Source& s, ExternalAudioAnalysisDocument& doc) {
    // From text each shape reads the text itself, so a key given twice is still noticed.
    if (auto* text = dynamic_cast<jsonio::TextSource*>(&s)) {
        std::string_view raw;
        if (!text->skip_captured(raw)) return false;
        if (try_shapes([raw]<class T>() { return from_json_text<T>(raw); }, doc)) return true;
        return s.fail(std::string(kExternalAnalysisNoVariant));
    }
    nlohmann::json value;
    if (!s.read_value(value)) return false;
    if (try_shapes([&value]<class T>() { return from_json_value<T>(value); }, doc)) return true;
    return s.fail(std::string(kExternalAnalysisNoVariant));
}

void lk_json_write(jsonio::Writer& w, const ExternalAudioAnalysisDocument& doc) { jsonio::write_value(w, doc.entries); }

}  // namespace lumarko
