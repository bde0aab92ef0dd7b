// The bus probe, for bring-up and support: `ztx880q --probe` opens the
// instrument, reads (never writes) every chip the board has, prints what each
// answered, and exits. No window is opened.
#pragma once

#include <cstdio>

// Exit status of the probe.
enum ProbeResult { PROBE_ALL_ANSWERED = 0, PROBE_SILENT_CHIP = 1, PROBE_NO_INSTRUMENT = 2 };
// Exit status of --list when no instrument is attached.
inline constexpr int kListFoundNone = 2;

// Runs the probe, printing its table to out; returns a ProbeResult.
int RunProbe(std::FILE *out);

// The probe's reads (never a write) of every chip, on the instrument the
// program already holds open (the self-test of the command port): how many
// chips did not answer.
int SilentChips();

// --list: one line for each attached instrument (the selected one only, with
// --serial): serial number, description, USB place, and whether it is free or
// held by another program. kListFoundNone when there is none. Needs no display.
int RunList(std::FILE *out);
