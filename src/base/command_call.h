// One command call as a shell delivers it, and its one-shot reply channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace lumarko {

// Exactly one answer goes through a channel; later sends are ignored and report false.
class ReplyChannel {
public:
    // ok=true: `text` is JSON text of the success value; ok=false: `text` is JSON text of the
    // error value (always a JSON string here).
    using Sink = std::function<void(bool ok, std::string text)>;

    explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
    bool send(bool ok, std::string text);
    bool answered() const { return used_.load(); }

private:
    Sink sink_;
    std::atomic<bool> used_{false};
};

struct CommandCall {
    CommandCall();
    CommandCall(std::string name, nlohmann::json arguments, std::string window,
                std::shared_ptr<ReplyChannel> reply);
    CommandCall(CommandCall&&) noexcept;
    CommandCall& operator=(CommandCall&&) noexcept;
    ~CommandCall();

    std::string name;
    std::unique_ptr<nlohmann::json> arguments;  // never null
    bool bytes_payload = false;                 // the page sent raw bytes instead of JSON
    std::string window = "main";
    std::shared_ptr<ReplyChannel> reply;

    void reply_success(std::string json_text) const;
    void reply_error(std::string_view message) const;  // written as a JSON string
};

}  // namespace lumarko
