// The request-id registries. Each map sits behind its own lock, held for one map operation only
// and never together with another lock; a broken lock makes every operation a no-op.
#include "base/request_registry.h"

#include <map>

#include "base/job_context.h"
#include "base/uuid.h"
#include "base/progress.h"

namespace lumarko {

using Registry = PoisonLock<std::map<std::string, CancelFlag, std::less<>>>;

// The two maps are separate, so an analysis and a conversion may use the same id without
// cancelling or removing each other.
struct RequestRegistries {
    Registry analysis;
    Registry conversion;
};

namespace {

RequestRegistries& registries_of(JobContext& context) { return context.area_state<RequestRegistries>(); }

// A registration removes the entry only while the entry still holds its own flag, so a newer
// run under the same id stays cancellable.
void remove_owned_entry(Registry& registry, const std::string& id, const CancelFlag& flag) {
    (void)registry.with([&](auto& map) {
        // Lookup, comparison and erase share one lock, so no newer run can take the id between
        // them. The comparison is of pointers, not of the booleans: if run B has replaced run A's
        // entry under "x", dropping A finds B's flag and erases nothing.
        auto it = map.find(id);
        if (it != map.end() && it->second == flag) map.erase(it);
    });
}

}  // namespace

AnalysisRegistration::AnalysisRegistration(AnalysisRegistration&& other) noexcept
    : registries_(other.registries_), request_id_(std::move(other.request_id_)), flag_(std::move(other.flag_)) {
    // A moved-from optional stays engaged, so the reset is what marks the source as owning no
    // entry and keeps its destructor away from the registry.
    other.request_id_.reset();
}

AnalysisRegistration& AnalysisRegistration::operator=(AnalysisRegistration&& other) noexcept {
    if (this != &other) {
        // The overwritten registration gives up its entry first, while registries_, request_id_
        // and flag_ still describe it.
        if (request_id_) remove_owned_entry(registries_->analysis, *request_id_, flag_);
        registries_ = other.registries_;
        request_id_ = std::move(other.request_id_);
        flag_ = std::move(other.flag_);
        other.request_id_.reset();
    }
    return *this;
}

AnalysisRegistration::~AnalysisRegistration() {
    if (request_id_) remove_owned_entry(registries_->analysis, *request_id_, flag_);
}

AnalysisRegistration register_analysis_request(JobContext& context, std::optional<std::string> request_id) {
    // Without an id nothing enters the map and the flag stays null, so cancelled() is false for
    // the whole run.
    if (!request_id) return AnalysisRegistration{};
    RequestRegistries& registries = registries_of(context);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (void)registries.analysis.with([&](auto& map) { map.insert_or_assign(*request_id, flag); });
    // An earlier run under this id keeps its own flag, but cancels by id now reach only the new
    // one.
    return AnalysisRegistration(registries, std::move(request_id), std::move(flag));
}

void cancel_analysis_request(JobContext& context, std::string_view request_id) {
    (void)registries_of(context).analysis.with([&](auto& map) {
        auto it = map.find(request_id);
        if (it != map.end()) it->second->store(true);
    });
}

ConversionRegistration::ConversionRegistration(ConversionRegistration&& other) noexcept
    : registries_(other.registries_), request_id_(std::move(other.request_id_)), flag_(std::move(other.flag_)),
      active_(other.active_) {
    // A string has no "absent" state as the optional id of an analysis has, so active_ records
    // which object removes the entry.
    other.active_ = false;
}

ConversionRegistration& ConversionRegistration::operator=(ConversionRegistration&& other) noexcept {
    if (this != &other) {
        if (active_) remove_owned_entry(registries_->conversion, request_id_, flag_);
        registries_ = other.registries_;
        request_id_ = std::move(other.request_id_);
        flag_ = std::move(other.flag_);
        active_ = other.active_;
        other.active_ = false;
    }
    return *this;
}

ConversionRegistration::~ConversionRegistration() {
    if (active_) remove_owned_entry(registries_->conversion, request_id_, flag_);
}

ConversionRegistration register_conversion(JobContext& context, std::optional<std::string> request_id) {
    std::string id = request_id ? std::move(*request_id) : new_uuid_v4();
    RequestRegistries& registries = registries_of(context);
    CancelFlag flag;
    (void)registries.conversion.with([&](auto& map) {
        // The null placeholder avoids allocating a flag when the id is already known; it is filled
        // under the same lock, so no other thread sees it.
        auto [it, inserted] = map.try_emplace(id, nullptr);
        if (inserted) it->second = std::make_shared<std::atomic<bool>>(false);
        flag = it->second;
    });
    // With a broken registry the conversion still gets a flag of its own; only cancels are lost.
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    return ConversionRegistration(registries, std::move(id), std::move(flag));
}

void cancel_conversion_request(JobContext& context, std::string_view request_id) {
    (void)registries_of(context).conversion.with([&](auto& map) {
        auto it = map.find(request_id);
        // A cancel for "x" before its conversion stores a true flag; register_conversion("x") then
        // finds that entry, takes its flag and reports cancelled() at once.
        if (it == map.end()) it = map.emplace(std::string(request_id), std::make_shared<std::atomic<bool>>(false)).first;
        it->second->store(true);
    });
}

}  // namespace lumarko
