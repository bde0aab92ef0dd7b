// The instrument's remote lock: what a VXI-11 client takes with device_lock (or
// with create_link's lockDevice). While one link holds it, every other link
// and every other way in (the raw command port, the web page) is held off:
// their commands wait, and run once the lock is released. The panel under the
// user's hand is not locked: the lock keeps scripts from each other.
//
// One owner at a time, on the user-interface thread only: no mutex, as for
// everything else the command port does.
#pragma once

#include <cstdint>
#include <functional>

namespace remote_lock {

using Owner = std::uint64_t;
inline constexpr Owner kNobody = 0;

// A fresh owner identity (a VXI-11 link); never kNobody.
Owner NewOwner();
// Who holds the lock, kNobody when it is free.
Owner Holder();
// True when someone other than me holds it: my commands must wait.
inline bool HeldOff(Owner me = kNobody) {
    return Holder() != kNobody && Holder() != me;
}
// Takes the lock for me; false when another owner holds it. Taking it again
// while holding it is allowed and changes nothing.
bool Take(Owner me);
// Gives the lock up when I hold it; false when I did not.
bool Release(Owner me);

// Called, in order of registration, after every release: the waiters look
// again. A listener is never removed (the ways in live as long as the program),
// and it must not take for granted that the lock is still free when called.
void OnRelease(std::function<void()> listener);

} // namespace remote_lock
