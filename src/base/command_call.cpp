// Command calls and reply channels.
#include "base/command_call.h"

#include <nlohmann/json.hpp>

namespace lumarko {

bool ReplyChannel::send(bool ok, std::string text) {
    // The exchange sets the flag and returns its old value in one step, so when two threads answer
    // at once, just one gets past this line.
    if (used_.exchange(true)) return false;
    if (sink_) sink_(ok, std::move(text));
    return true;
}

CommandCall::CommandCall() : arguments(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}

CommandCall::CommandCall(std::string name_, nlohmann::json arguments_, std::string window_,
                         std::shared_ptr<ReplyChannel> reply_)
    : name(std::move(name_)),
      arguments(std::make_unique<nlohmann::json>(std::move(arguments_))),
      window(std::move(window_)),
      reply(std::move(reply_)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete json
// type, which the header merely forward-declares.
CommandCall::CommandCall(CommandCall&&) noexcept = default;
CommandCall& CommandCall::operator=(CommandCall&&) noexcept = default;
CommandCall::~CommandCall() = default;

void CommandCall::reply_success(std::string json_text) const {
    if (reply) reply->send(true, std::move(json_text));
}

void CommandCall::reply_error(std::string_view message) const {
    // With the replace handler, ill-formed UTF-8 in a message becomes U+FFFD; the default handler
    // would throw and the page would get no answer.
    if (reply) reply->send(false, nlohmann::json(std::string(message)).dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace));
}

}  // namespace lumarko
