// Analog adjustments (DAC channels, amplitude potentiometers) and output switches.
#pragma once

int CB_DAC(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int CB_POT(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int CB_IO(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

// Sends every DAC channel, then every potentiometer, its control's present
// value, as a commit on each would (the DACs first, in table order).
void ApplyAnalogControls();

// Dims the controls of every output stage whose switch is off and undims the
// others, as a commit on each switch would, without touching the instrument.
void ShowOutputStages();
// While connected: sets the three output switches to what the expander pins
// hold, and dims their stages to match. Reads the pins; writes nothing.
void ReadBackOutputSwitches();

// Conversions, clamped so that no value can reach a chip's configuration bits.
int DacCodeFromVolts(float volts);   // 0..4095, truncated toward zero
int WiperStepFromVolts(float volts); // 0..255
