// The connected flag: 1 while the instrument is open and usable, else 0.
// The connection monitor (app/monitor) is its only writer; the callbacks that
// write to the instrument test it first.
#pragma once

extern int connected;
