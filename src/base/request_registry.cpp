// The request-id registries. Each map sits behind its own lock, held for one map operation only
// and never together with another lock; a broken lock makes every operation a no-op.
#include "base/request_registry.h"

#include <map>

#include "base/uuid.h"
#include "base/progress.h"

namespace lumarko {

namespace {

using Registry = PoisonLock<std::map<std::string, CancelFlag, std::less<>>>;

Registry& analysis_registry() {
    static Registry registry;
    return registry;
}

Registry& conversion_registry() {
    static Registry registry;
    return registry;
}

// A registration removes the entry only while the entry still holds its own flag, so a newer
// run under the same id stays cancellable.
void remove_owned_entry(Registry& registry, const std::string& id, const CancelFlag& flag) {
    (void)registry.with([&](auto& map) {
        auto it = map.find(id);
        if (it != map.end() && it->second == flag) map.erase(it);
    });
}

}  // namespace

AnalysisRegistration::AnalysisRegistration(AnalysisRegistration&& other) noexcept
    : request_id_(std::move(other.request_id_)), flag_(std::move(other.flag_)) {
    other.request_id_.reset();
}

AnalysisRegistration& AnalysisRegistration::operator=(AnalysisRegistration&& other) noexcept {
    if (this != &other) {
        if (request_id_) remove_owned_entry(analysis_registry(), *request_id_, flag_);
        request_id_ = std::move(other.request_id_);
        flag_ = std::move(other.flag_);
        other.request_id_.reset();
    }
    return *this;
}

AnalysisRegistration::~AnalysisRegistration() {
    if (request_id_) remove_owned_entry(analysis_registry(), *request_id_, flag_);
}

AnalysisRegistration register_analysis_request(std::optional<std::string> request_id) {
    if (!request_id) return AnalysisRegistration{};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (void)analysis_registry().with([&](auto& map) { map.insert_or_assign(*request_id, flag); });
    return AnalysisRegistration(std::move(request_id), std::move(flag));
}

void cancel_analysis_request(std::string_view request_id) {
    (void)analysis_registry().with([&](auto& map) {
        auto it = map.find(request_id);
        if (it != map.end()) it->second->store(true);
    });
}

ConversionRegistration::ConversionRegistration(ConversionRegistration&& other) noexcept
    : request_id_(std::move(other.request_id_)), flag_(std::move(other.flag_)), active_(other.active_) {
    other.active_ = false;
}

ConversionRegistration& ConversionRegistration::operator=(ConversionRegistration&& other) noexcept {
    if (this != &other) {
        if (active_) remove_owned_entry(conversion_registry(), request_id_, flag_);
        request_id_ = std::move(other.request_id_);
        flag_ = std::move(other.flag_);
        active_ = other.active_;
        other.active_ = false;
    }
    return *this;
}

ConversionRegistration::~ConversionRegistration() {
    if (active_) remove_owned_entry(conversion_registry(), request_id_, flag_);
}

ConversionRegistration register_conversion(std::optional<std::string> request_id) {
    std::string id = request_id ? std::move(*request_id) : new_uuid_v4();
    CancelFlag flag;
    (void)conversion_registry().with([&](auto& map) {
        auto [it, inserted] = map.try_emplace(id, nullptr);
        if (inserted) it->second = std::make_shared<std::atomic<bool>>(false);
        flag = it->second;
    });
    // With a broken registry the conversion still gets a flag of its own; only cancels are lost.
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    return ConversionRegistration(std::move(id), std::move(flag));
}

void cancel_conversion_request(std::string_view request_id) {
    (void)conversion_registry().with([&](auto& map) {
        auto it = map.find(request_id);
        if (it == map.end()) it = map.emplace(std::string(request_id), std::make_shared<std::atomic<bool>>(false)).first;
        it->second->store(true);
    });
}

}  // namespace lumarko
