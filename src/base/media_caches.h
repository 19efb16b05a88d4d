// The media caches of one running program (waveforms, similarity tables, frame times …): held by
// its job context, emptied when another catalogue takes the active one's place.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace lumarko {

// One cache per type, made on first use. Each area defines its cache type (with its own lock)
// in its own files; this store only owns them. reset() drops them all at once: a caller that
// still holds one finishes with it, and the next get() starts empty.
class MediaCaches {
public:
    template <class T>
    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        auto& slot = slots_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

    void reset() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(slots_);
        }
    }

private:
    std::mutex mutex_;  // guards slots_
    std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace lumarko
