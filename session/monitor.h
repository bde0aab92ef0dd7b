// The connection monitor, on the panel's 0.5 s timer, and the re-apply on connect.
#pragma once

int CBTimer(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Runs then() once, at the end of the next tick (the first tick of a run has
// opened the instrument if it is there, so what the panel shows is true).
void CallAfterNextTick(void (*then)());
// Brings a freshly opened instrument in line with the panel.
void ReapplyOnConnect();
// Shows the serial number init_usb reports in SERIAL_N, as it reports it.
void ShowSerialNumber(const char *serial);

// What the status display shows, as the last tick settled it.
enum class ConnectionStatus {
    NotConnected, // "USB NOT CONNECTED"
    Connected,    // "USB CONNECTED": open, and the chips answer
    NoResponse,   // "USB CONNECTED - NO RESPONSE": open, the chips do not answer
};
ConnectionStatus ShownConnectionStatus();
// The output switches and the pattern ring dimmed unless the status is
// "USB CONNECTED" (a reconnect reads them back, so a change made meanwhile
// would be undone). Every change of the status shows it; the program's start
// shows it once, before the first tick.
void ShowHeldControls();

// The board's power watch: while connected and idle, every kIdleProbeTicks
// ticks (2.5 s) the monitor reads back the start of one DAC's channel A input
// register (DAC 0 and DAC 1 in turn): unanswered, the board has no power (NO
// RESPONSE within 2.5 s); answered but no longer what was written, the board
// restarted (a power cycle too short for any look to fall in it) and is brought
// in line. An unanswered read is followed at once by asks of other chips, up
// to kProbesBeforeSilent in all. While the chips do not answer, one is asked
// every tick.
inline constexpr int kIdleProbeTicks = 5;
inline constexpr int kProbesBeforeSilent = 3;
