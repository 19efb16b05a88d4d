// The two request-id registries of a running program through which the page stops media work:
// the analysis registry (waveforms, key frames) and the conversion registry (MP4 and M4A
// conversions). Both are held by the program's job context; a registration outlives neither.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumarko {

class JobContext;
struct RequestRegistries;

// Shared between the registry entry, the running work and whoever else was handed it; it only
// ever goes from false to true.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// An analysis run's entry. Dropping it removes the entry under its id only while that entry still
// holds this run's flag, so a newer run that took the id over stays cancellable.
class AnalysisRegistration {
public:
    AnalysisRegistration() = default;
    AnalysisRegistration(RequestRegistries& registries, std::optional<std::string> request_id, CancelFlag flag)
        : registries_(&registries), request_id_(std::move(request_id)), flag_(std::move(flag)) {}
    AnalysisRegistration(AnalysisRegistration&& other) noexcept;
    AnalysisRegistration& operator=(AnalysisRegistration&& other) noexcept;
    AnalysisRegistration(const AnalysisRegistration&) = delete;
    AnalysisRegistration& operator=(const AnalysisRegistration&) = delete;
    ~AnalysisRegistration();

    const std::optional<std::string>& request_id() const { return request_id_; }
    // Null for a run without a request id, which cannot be cancelled by id.
    const CancelFlag& flag() const { return flag_; }
    bool cancelled() const { return flag_ && flag_->load(); }

private:
    RequestRegistries* registries_ = nullptr;
    std::optional<std::string> request_id_;
    CancelFlag flag_;
};

// Makes a fresh flag under the id; a newer request with the same id takes the id over.
AnalysisRegistration register_analysis_request(JobContext& context, std::optional<std::string> request_id);
// Sets the flag registered under the id; an unknown id changes nothing.
void cancel_analysis_request(JobContext& context, std::string_view request_id);

// A conversion's entry. Dropping it removes the entry under its id while the entry holds its
// flag; conversions under one id share that flag, so the first of them to end takes it out.
class ConversionRegistration {
public:
    ConversionRegistration(RequestRegistries& registries, std::string request_id, CancelFlag flag)
        : registries_(&registries), request_id_(std::move(request_id)), flag_(std::move(flag)) {}
    ConversionRegistration(ConversionRegistration&& other) noexcept;
    ConversionRegistration& operator=(ConversionRegistration&& other) noexcept;
    ConversionRegistration(const ConversionRegistration&) = delete;
    ConversionRegistration& operator=(const ConversionRegistration&) = delete;
    ~ConversionRegistration();

    const std::string& request_id() const { return request_id_; }
    const CancelFlag& flag() const { return flag_; }
    bool cancelled() const { return flag_ && flag_->load(); }

private:
    RequestRegistries* registries_;
    std::string request_id_;
    CancelFlag flag_;
    bool active_ = true;
};

// Takes the flag already stored under the id (a cancel that came first is thus in force) or
// stores a new one; without an id a random UUID is used.
ConversionRegistration register_conversion(JobContext& context, std::optional<std::string> request_id);
// Sets the flag under the id, creating the entry when the conversion has not started yet.
void cancel_conversion_request(JobContext& context, std::string_view request_id);

}  // namespace lumarko
