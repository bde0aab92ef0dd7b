// Start-up and quit of the panel program.
#include "app/shell.h"

#include "app/callbacks.h"
#include "app/remote/command_port.h"
#include "control/analog.h"
#include "control/datarate.h"
#include "settings/settings.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <string>

int RunPanelProgram(int argc, char *argv[]) {
    if (!InitUserInterface(argc, argv)) return -1;
    SetCallbackTable(ProgramCallbacks());

    panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
    if (panelHandle < 0) return -1;
    DisplayPanel(panelHandle);

    // The timer's first poll comes from the event loop, after the settings are in.
    const int r = RestoreSettings(kSettingsFile);
    // What was loaded is shown from the start: the selected preset in the
    // controls and its name, the stages of switches that are off dimmed. Nothing
    // reaches the instrument, which is not connected before the first tick.
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ShowOutputStages();
    const std::string &report = SettingsRestoreReport();
    if (!report.empty())
        MessagePopup("Restore Error", report.c_str());
    else if (r < 0)
        MessagePopup("Restore Error", "Unable to find Restore File");

    // Scripts on the command port (when it is open) come in once start-up is done.
    AcceptCommands();
    RunUserInterface();
    CloseCommandPort();
    DiscardPanel(panelHandle);
    return 0;
}

int QuitAll(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // No poll may run between the save and the end of the loop, and the device
    // closes only once the settings are written.
    SuspendTimerCallbacks();
    // Nor may a command of the command port.
    CloseCommandPort();
    SaveSettings(kSettingsFile);
    lowlevel::close();
    QuitUserInterface(0);
    return 0;
}

int DAC_RESET(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    lowlevel::close();
    init_usb();
    return 0;
}
