#include "platform/platform.h"

#include <chrono>
#include <thread>

void Delay(double seconds) {
    if (!(seconds > 0)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
