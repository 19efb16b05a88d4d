// A stand-in for Affinity's MCP server on the loopback: an event stream per session on "/sse",
// JSON-RPC posts on the announced message path, scripted tool results and the open documents.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumarko::testing {

struct ToolResult {
    std::string text;
    bool is_error = false;
};

class FakeMcp {
public:
    FakeMcp();
    ~FakeMcp();

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    void stop();

    // How the server behaves; set before the client connects.
    struct Options {
        std::string server_name = "Affinity";
        std::optional<std::string> endpoint_event;  // the whole first event block instead of the usual one
        bool crlf = false;                          // lines end with CR LF
        bool split = false;                         // every event arrives in three pieces
        bool stray_before_reply = false;            // a notification and a reply of another id come first
        bool id_as_text = false;                    // replies carry their id as a string
        bool silent = false;                        // posts are accepted but never answered
        std::size_t flood_bytes = 0;                // a comment line this long before each reply
    };
    Options options;

    // The documents open in the fake Affinity (guarded by `mutex`).
    std::mutex mutex;
    std::vector<std::string> open_paths;
    std::optional<std::string> current;

    // Called for every execute_script other than the status script; the default prints nothing.
    std::function<ToolResult(const std::string& script)> on_script;

    // Every message posted, in order.
    std::vector<nlohmann::json> posted();
    std::vector<std::string> scripts();  // the scripts of execute_script calls
    int sessions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumarko::testing
