// lumarko-fake-service SCENARIO.json LOG.jsonl: the fake service as a program for script tests.
// Prints its port on the first line of standard output, appends one JSON line per request to
// the log (with its arrival time in epoch milliseconds) and runs until SIGTERM or SIGINT. The scenario:
//   {"routes": [{"path": "/search", "when": {"q": "Bremen"}, "status": 200, "body": […],
//                "delay_ms": 0, "broken": false, "content_type": "application/json"}]}
// The first route whose path matches, whose "when" parameters all equal the request's and whose
// "when_json" members all equal those of the request's JSON body answers; "body" is sent as is
// when it is a string, else as its JSON text. Each log line holds the headers, names in lower case.
// ("body_file" instead of "body": that file's bytes.) A form's parts are logged as "parts".
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/fake_service.h"

using lumarko::fakes::FakeReply;
using lumarko::fakes::FakeRequest;
using lumarko::fakes::FakeService;

namespace {

FakeReply reply_of(const nlohmann::json& route) {
    FakeReply r;
    r.status = route.value("status", 200);
    if (auto b = route.find("body"); b != route.end()) r.body = b->is_string() ? b->get<std::string>() : b->dump();
    if (auto f = route.find("body_file"); f != route.end() && f->is_string()) {
        std::ifstream in(f->get<std::string>(), std::ios::binary);
        r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    r.content_type = route.value("content_type", std::string("application/json"));
    r.delay = std::chrono::milliseconds(route.value("delay_ms", 0));
    r.broken = route.value("broken", false);
    return r;
}

bool matches(const nlohmann::json& route, const FakeRequest& req) {
    auto when = route.find("when");
    if (when == route.end() || !when->is_object()) return true;
    for (const auto& [name, value] : when->items())
        if (!value.is_string() || req.param(name) != value.get<std::string>()) return false;
    return true;
}

bool body_matches(const nlohmann::json& route, const FakeRequest& req) {
    auto when = route.find("when_json");
    if (when == route.end() || !when->is_object()) return true;
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return false;
    for (const auto& [name, value] : when->items())
        if (auto it = body.find(name); it == body.end() || *it != value) return false;
    return true;
}

nlohmann::json log_line(const FakeRequest& r) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [k, v] : r.params) params[k] = v;
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : r.headers) {
        std::string name = k;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = v;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& p : r.parts)
        parts.push_back({{"name", p.name},
                         {"filename", p.filename},
                         {"content_type", p.content_type},
                         {"size", p.content.size()},
                         {"text", p.filename.empty() ? p.content : std::string()}});
    return {{"method", r.method}, {"path", r.path},       {"target", r.target},
            {"params", params},   {"user_agent", r.header("User-Agent")}, {"body", r.body},
            {"headers", headers}, {"time_ms", now.count()}, {"parts", parts},
            {"api_key", r.header("X-API-Key")}, {"authorization", r.header("Authorization")}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lumarko-fake-service SCENARIO.json LOG.jsonl\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    auto scenario = nlohmann::json::parse(in, nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object() || !scenario.contains("routes")) {
        std::cerr << "lumarko-fake-service: unreadable scenario " << argv[1] << "\n";
        return 2;
    }
    // Blocked before the service's threads start, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::ofstream log(argv[2], std::ios::app);
    std::mutex log_mutex;
    FakeService service;
    service.on_request([&](const FakeRequest& r) {
        std::lock_guard g(log_mutex);
        log << log_line(r).dump() << '\n';
        log.flush();
    });
    std::map<std::string, std::vector<nlohmann::json>> by_path;
    for (const auto& route : scenario["routes"]) by_path[route.value("path", std::string("/"))].push_back(route);
    for (const auto& [path, routes] : by_path)
        service.route(path, [routes](const FakeRequest& req) {
            for (const auto& route : routes)
                if (matches(route, req) && body_matches(route, req)) return reply_of(route);
            FakeReply none;
            none.status = 404;
            none.body = "{\"error\":\"no matching route\"}";
            return none;
        });
    std::cout << service.port() << std::endl;

    int sig = 0;
    sigwait(&stop_signals, &sig);
    service.stop();
    return 0;
}
