// The Affinity MCP client inside the area: one session per command over an event stream and
// JSON-RPC posts, the tool calls and the document scripts that run on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "affinity/affinity_records.h"
#include "base/failure.h"
#include "platform/http_stream.h"

namespace lumarko::affinity {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr std::string_view kDefaultMcpUrl = "http://[::1]:6767";
inline constexpr const char* kMcpUrlEnv = "LUMARKO_AFFINITY_MCP_URL";

inline constexpr std::string_view kUnreachable =
    "Affinity nicht erreichbar. Bitte Affinity öffnen und in Einstellungen → Protokoll für Modellkontext (MCP) "
    "‚Affinity-MCP aktivieren‘ sowie den Desktop-Dateizugriff einschalten.";
inline constexpr std::string_view kNoAnswer = "Affinity antwortet nicht";
inline constexpr std::string_view kEndpointSlow = "Affinity-Verbindungsaufbau hat zu lange gedauert";
inline constexpr std::string_view kBadEndpoint = "Unerwarteter Affinity-Endpunkt";
inline constexpr std::string_view kNotAffinity = "Der lokale Dienst ist nicht Affinity";
inline constexpr std::string_view kPostSlow = "Affinity-Anfrage hat zu lange gedauert";
inline constexpr std::string_view kReplyTimeout =
    "Affinity-Zeitlimit. Der Auftrag bleibt erhalten. Bitte Affinity prüfen und danach erneut übernehmen; die "
    "Bearbeitung kann bereits gespeichert sein.";
inline constexpr std::string_view kClosed = "Affinity hat die Verbindung geschlossen";
inline constexpr std::string_view kTooLarge = "Affinity-Antwort ist zu groß";
inline constexpr std::string_view kNotCurrent =
    "Das Affinity-Dokument wurde inzwischen gewechselt. Bitte den Übernahme-Dialog kurz aktualisieren lassen und "
    "das gewünschte Arbeitsdokument in Affinity auswählen.";
inline constexpr std::string_view kDocumentClosed =
    "Die zugehörige Arbeitskopie ist in Affinity geschlossen oder nicht mehr eindeutig zugeordnet. Bitte im "
    "Übernahme-Dialog ‚Wieder öffnen‘ wählen oder den Auftrag beenden. Gespeicherte Dateien bleiben erhalten.";

// A session's steps fail with a kind: caller_limit when the caller's own limit around a whole
// operation (ConnectOptions::deadline) ran out, which callers answer with their own text.
enum class McpFailureKind { failed, caller_limit };
using McpFailure = Failure<McpFailureKind>;
template <class T>
using McpResult = std::expected<T, McpFailure>;

inline constexpr std::size_t kReadBufferLimit = 8'000'000;

struct AffinityLimits {
    milliseconds connect{4000};
    milliseconds head{6000};
    milliseconds endpoint{6000};
    milliseconds post{15000};
    milliseconds reply{120000};
};

struct ConnectOptions {
    std::string base_url;  // empty: the fixed address, or the test override
    AffinityLimits limits;
    // The caller's limit for everything the session does; past it a step fails with caller_limit.
    std::optional<Clock::time_point> deadline;
};

struct AffinitySession {
    platform::HttpStream stream;
    std::string buffer;  // received, not yet consumed as events; carriage returns dropped
    std::string base_url;
    std::string message_url;
    std::uint64_t counter = 0;
    AffinityLimits limits;
    std::optional<Clock::time_point> deadline;
};

// The base address: kDefaultMcpUrl, or the override when it is plain http to 127.0.0.1 or [::1].
std::expected<std::string, std::string> affinity_base_url();

McpResult<AffinitySession> connect_affinity(ConnectOptions options = {});
McpResult<nlohmann::json> affinity_request(AffinitySession& session, std::string_view method, nlohmann::json params);
McpResult<void> post_affinity_message(AffinitySession& session, const nlohmann::json& message);
McpResult<nlohmann::json> await_affinity_reply(AffinitySession& session, std::uint64_t id,
                                               std::optional<Clock::time_point> deadline = {});

// Tool calls and scripts.
std::vector<std::string> collect_content_texts(const nlohmann::json& content);
McpResult<std::string> call_affinity_tool(AffinitySession& session, std::string_view tool, nlohmann::json arguments);
McpResult<DocumentStatus> query_affinity_document_status(AffinitySession& session);
McpResult<void> wait_for_affinity_document(AffinitySession& session, const AffinityJob& job);
std::expected<DocumentStatus, std::string> fetch_affinity_document_status(ConnectOptions options = {});
std::expected<void, std::string> run_affinity_marker_script(AffinitySession& session, std::string_view script,
                                                            std::string_view marker);

// Path equality of the document lists: component by component, "/" or "\" as separator,
// repeated separators ignored, letter case significant.
bool same_document_path(std::string_view a, std::string_view b);
// The document path lies inside the folder (it starts with all of the folder's components).
bool document_inside(std::string_view document, std::string_view folder);

}  // namespace lumarko::affinity
