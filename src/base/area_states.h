// The state an area keeps for one running program (the editor preparation's queue, the folder
// watches, the uninstall plan …): held by its job context and gone with it, so nothing of one
// program (or one test's context) is seen by the next.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace lumarko {

// One object per type, made on first use and kept as long as the store. Each area defines its
// state type (with its own lock) in its own files; this store only owns them.
class AreaStates {
public:
    template <class T>
    T& get() {
        std::lock_guard lock(mutex_);
        auto& slot = slots_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::mutex mutex_;  // guards slots_
    std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace lumarko
