// The connection monitor, on the panel's 0.5 s timer, and the re-apply on connect.
#pragma once

int CBTimer(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Brings a freshly opened instrument in line with the panel.
void ReapplyOnConnect();
// Shows the serial number init_usb reports in SERIAL_N, as it reports it.
void ShowSerialNumber(const char *serial);
