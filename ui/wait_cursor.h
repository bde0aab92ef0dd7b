// The wait cursor, shown over the whole program while long bus work runs (a
// connect with its re-apply, a preset apply): the event loop delivers nothing
// meanwhile, and the user should see why.
#pragma once

// 1 shows the wait cursor, 0 takes back one earlier 1: the calls nest, and the
// cursor goes only when every 1 has had its 0. Harmless without a run time.
void SetWaitCursor(int on);
// How many 1s are waiting for their 0.
int GetWaitCursorDepth();

// Shows the wait cursor for the life of the object when `show` is true.
class WaitCursor {
  public:
    explicit WaitCursor(bool show = true) : shown_(show) {
        if (shown_) SetWaitCursor(1);
    }
    ~WaitCursor() {
        if (shown_) SetWaitCursor(0);
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

  private:
    bool shown_;
};
