// Tool calls on an Affinity session: "execute_script" for all document work, the document
// status, the wait for a job's document and the runner of scripts that end with a marker line.
#include <thread>

#include "affinity/mcp.h"
#include "base/text.h"

namespace lumarko::affinity {

namespace {

// Runs tools over an open session and turns their output into results. call_affinity_tool is the
// base: the status query parses its text, the document wait repeats that query, and the marker
// runner looks for an agreed line in it. The path functions split both paths into components, so
// that documents can be matched to jobs whichever separator is used.
constexpr milliseconds kStatusPoll{500};

// Lines split at line feeds, a carriage return before one dropped, no empty last line.
std::vector<std::string_view> output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The names are views into the parsed string, which must outlive them.
struct PathParts {
    bool rooted = false;
    std::vector<std::string_view> names;
};
PathParts path_parts(std::string_view p) {
    PathParts out;
    // Kept apart because splitting drops the leading separator, and "/a/b" must not equal "a/b".
    out.rooted = !p.empty() && (p.front() == '/' || p.front() == '\\');
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && (p[i] == '/' || p[i] == '\\')) ++i;
        std::size_t start = i;
        while (i < p.size() && p[i] != '/' && p[i] != '\\') ++i;
        // A trailing separator leaves an empty piece, which is not stored: "/a//b/" gives the
        // names "a" and "b".
        if (i > start) out.names.push_back(p.substr(start, i - start));
    }
    return out;
}

bool job_document_open(const DocumentStatus& status, const AffinityJob& job) {
    for (const std::string& p : status.paths)
        if (same_document_path(p, job.input.string()) || same_document_path(p, job.work.string())) return true;
    return false;
}

}  // namespace

// Purely textual: "/a//b" equals "\a\b", but "." and ".." are ordinary names and links are not
// resolved.
bool same_document_path(std::string_view a, std::string_view b) {
    PathParts x = path_parts(a), y = path_parts(b);
    return x.rooted == y.rooted && x.names == y.names;
}

// Compares whole components, so "/work/ab" is not inside "/work/a". A path counts as inside
// itself.
bool document_inside(std::string_view document, std::string_view folder) {
    PathParts d = path_parts(document), f = path_parts(folder);
    // The size test also keeps std::equal from reading past the end of the document's names.
    if (d.rooted != f.rooted || d.names.size() < f.names.size()) return false;
    return std::equal(f.names.begin(), f.names.end(), d.names.begin());
}

// Anything but an array gives an empty list, and items without a string "text" are skipped, so
// callers cannot tell that something was left out.
std::vector<std::string> collect_content_texts(const nlohmann::json& content) {
    std::vector<std::string> texts;
    if (!content.is_array()) return texts;
    for (const auto& item : content) {
        if (!item.is_object()) continue;
        auto t = item.find("text");
        if (t != item.end() && t->is_string()) texts.push_back(t->get<std::string>());
    }
    return texts;
}

// Tools report their own failures in a normal reply with "isError" set. That becomes a failure
// here, with the joined texts as its message.
McpResult<std::string> call_affinity_tool(AffinitySession& session, std::string_view tool, nlohmann::json arguments) {
    nlohmann::json params = {{"name", std::string(tool)}, {"arguments", std::move(arguments)}};
    auto result = affinity_request(session, "tools/call", std::move(params));
    if (!result) return std::unexpected(std::move(result).error());
    std::string text;
    bool is_error = false;
    if (result->is_object()) {
        if (auto c = result->find("content"); c != result->end()) {
            auto texts = collect_content_texts(*c);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i) text += '\n';
                text += texts[i];
            }
        }
        // A value that is not a boolean counts as no error.
        if (auto e = result->find("isError"); e != result->end()) is_error = e->is_boolean() && e->get<bool>();
    }
    if (is_error) return std::unexpected(McpFailure{McpFailureKind::failed, std::move(text)});
    return text;
}

McpResult<DocumentStatus> query_affinity_document_status(AffinitySession& session) {
    auto text = call_affinity_tool(session, "execute_script", {{"script", std::string(kAffinityStatusScript)}});
    if (!text) return std::unexpected(std::move(text).error());
    auto status = parse_document_status(*text);
    if (!status) return std::unexpected(McpFailure{McpFailureKind::failed, std::move(status).error()});
    return std::move(*status);
}

// Ends when the document is open, a query fails or the session deadline passes. Without a deadline
// it keeps asking for as long as the queries succeed.
McpResult<void> wait_for_affinity_document(AffinitySession& session, const AffinityJob& job) {
    while (true) {
        auto status = query_affinity_document_status(session);
        if (!status) return std::unexpected(std::move(status).error());
        if (job_document_open(*status, job)) return {};
        auto pause = kStatusPoll;
        if (session.deadline) {
            auto left = std::chrono::duration_cast<milliseconds>(*session.deadline - Clock::now());
            if (left <= milliseconds(0))
                return std::unexpected(McpFailure{McpFailureKind::caller_limit, std::string(kNoAnswer)});
            // With 200 ms left it sleeps 200 ms instead of 500, so the pause does not run far past
            // the deadline.
            pause = std::min(pause, left);
        }
        std::this_thread::sleep_for(pause);
    }
}

// The session lives only for this one query.
std::expected<DocumentStatus, std::string> fetch_affinity_document_status(ConnectOptions options) {
    auto session = LK_TRY(connect_affinity(std::move(options)));
    return LK_TRY(query_affinity_document_status(session));
}

std::expected<void, std::string> run_affinity_marker_script(AffinitySession& session, std::string_view script,
                                                            std::string_view marker) {
    auto text = call_affinity_tool(session, "execute_script", {{"script", std::string(script)}});
    if (!text) return std::unexpected(std::move(text).error().text);
    // The two document codes are looked for before the marker, so output that contains both is a
    // failure.
    if (text->find("LK_DOCUMENT_NOT_CURRENT") != std::string::npos) return std::unexpected(std::string(kNotCurrent));
    if (text->find("LK_DOCUMENT_CLOSED") != std::string::npos) return std::unexpected(std::string(kDocumentClosed));
    const auto lines = output_lines(*text);
    // The marker must be a whole line apart from surrounding blanks; inside a longer line it does
    // not count.
    for (std::string_view line : lines)
        if (trim_unicode(line) == marker) return {};
    // Reached only without a marker, so a script that logged "Error:" but still finished is a
    // success. The first such line is reported.
    for (std::string_view line : lines)
        if (line.find("Error:") != std::string_view::npos) return std::unexpected("Affinity: " + std::string(line));
    // With neither marker nor error line, the caller gets the whole output as the reason.
    return std::unexpected("Affinity: " + std::string(trim_unicode(*text)));
}

}  // namespace lumarko::affinity
