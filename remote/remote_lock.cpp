// The remote lock; see remote_lock.h.
#include "remote/remote_lock.h"

#include <vector>

namespace remote_lock {
namespace {

struct State {
    Owner holder = kNobody;
    Owner lastOwner = kNobody;
    std::vector<std::function<void()>> listeners;
};

State &S() {
    static State state;
    return state;
}

} // namespace

Owner NewOwner() {
    return ++S().lastOwner;
}

Owner Holder() {
    return S().holder;
}

bool Take(Owner me) {
    if (me == kNobody) return false;
    if (S().holder != kNobody && S().holder != me) return false;
    S().holder = me;
    return true;
}

bool Release(Owner me) {
    if (me == kNobody || S().holder != me) return false;
    S().holder = kNobody;
    // A listener may take the lock or register another listener: walk a copy.
    const std::vector<std::function<void()>> listeners = S().listeners;
    for (const auto &listener : listeners)
        listener();
    return true;
}

void OnRelease(std::function<void()> listener) {
    S().listeners.push_back(std::move(listener));
}

} // namespace remote_lock
