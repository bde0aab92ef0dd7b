// Start-up and quit of the panel program.
#include "app/shell.h"

#include "app/callbacks.h"
#include "app/quit_signals.h"
#include "control/analog.h"
#include "control/datarate.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "remote/command_port.h"
#include "session/monitor.h"
#include "session/settings_file.h"
#include "settings/settings.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <cstdio>
#include <string>

namespace {

bool quitStarted = false;  // the quit path has started in this run of the program
bool unattended = false;   // nobody is there to answer: a signal, the session's end
bool headless = false;     // no display: nobody is ever there to answer
bool settingsLost = false; // the quit's save failed and nobody chose to go without it

// Why the save failed, without the file's name when the reason starts with it
// (the message names the file already); a symbolic link's target stays named.
std::string SaveFailureReason(const std::string &fullPath) {
    std::string why = SettingsSaveFailure();
    for (const std::string &name : {std::string(SettingsFile()), fullPath}) {
        const std::string prefix = name + ": ";
        if (why.compare(0, prefix.size(), prefix) == 0) {
            why.erase(0, prefix.size());
            break;
        }
    }
    return why;
}

// The first start in a folder is no fault: the box says which file it looked
// for and when that file is made.
std::string FirstStartText() {
    return "Unable to find Restore File.\n\n" + FullPath(SettingsFile()) +
           " is not there yet, which is normal the first time the panel runs with it: the panel "
           "starts with no presets and writes the file when it quits.";
}

// The one way the program ends: the quit command, the window's close, a
// signal, the session's end and the display's loss all come here.
void QuitProgram() {
    if (quitStarted) return;
    quitStarted = true;
    // No poll may run between the save and the end of the loop, and the device
    // closes only once the settings are written.
    SuspendTimerCallbacks();
    const std::string settingsPath = FullPath(SettingsFile());
    if (!MaySaveSettings()) {
        // Said at start-up; what it costs is only known now. Where the session
        // changed anything the user is asked (nobody there: it is said, and a
        // service learns it from the exit status).
        const std::string lost = SettingsUnsavedChanges();
        if (!lost.empty() && !unattended) {
            std::string text = SettingsHeldReason() + ".\n\nQuitting now loses " + lost + ".";
            text[0] = 'A'; // "another program ..." starts the sentence
            const int choice = ChoicePopup("Settings Not Saved", text.c_str(), "Back to the Panel",
                                           "Quit Without Saving");
            if (choice == 1 && !unattended) {
                quitStarted = false;
                ResumeTimerCallbacks();
                return;
            }
        }
        if (!lost.empty()) settingsLost = true;
        std::fprintf(stderr, "ztx880q: settings not saved: %s%s%s\n", SettingsHeldReason().c_str(),
                     lost.empty() ? "; this session changed nothing" : "; lost: ", lost.c_str());
        CloseCommandPort();
        lowlevel::close();
        QuitUserInterface(0);
        return;
    }
    while (!SaveSettings(SettingsFile())) {
        // The presets of the session live only in the panel: a failed save is
        // told, with the chance to put it right and try again, or to go back
        // to the panel (closing the box or Escape: retrying the same failing
        // save would only ask again).
        if (!unattended) {
            const std::string text =
                "The settings could not be saved to " + settingsPath + ":\n" +
                SaveFailureReason(settingsPath) +
                ".\n\nWhat may help: free space on its disk, or the right to write the file and "
                "its folder; then Retry. Quitting without saving loses the presets of this "
                "session.";
            const int choice = ChoicePopup("Save Error", text.c_str(), "Retry",
                                           "Quit Without Saving", "Back to the Panel");
            if (choice == 1 && !unattended) continue;
            if (choice == 2) break;
            if (choice == 0 && !unattended) {
                quitStarted = false;
                ResumeTimerCallbacks();
                return;
            }
        }
        settingsLost = true;
        std::fprintf(stderr, "ztx880q: settings not saved to %s: %s\n", settingsPath.c_str(),
                     SaveFailureReason(settingsPath).c_str());
        break;
    }
    // No command of the command port may run from here on (one could while the
    // question above waited: it is then part of what a retry saves).
    CloseCommandPort();
    lowlevel::close();
    QuitUserInterface(0);
}

// A quit nobody can answer: a message box open now (the start-up message, or
// the question of a quit under way) is closed, and a failed save is told on
// stderr instead.
void QuitUnattended() {
    unattended = true;
    ClosePopups();
    QuitProgram();
}

} // namespace

int RunPanelProgram(int argc, char *argv[], const ProgramOptions &options) {
    if (!InitUserInterface(argc, argv)) return -1;
    headless = options.headless;
    SetPopupsToStderr(headless ? "ztx880q" : nullptr);
    SetCallbackTable(ProgramCallbacks());

    panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
    if (panelHandle < 0) return -1;
    // A resource without a control the program reads or writes would fail
    // quietly later (a save without its switches, say): it is refused now.
    if (const std::string problem = MainPanelProblem(panelHandle); !problem.empty()) {
        std::fprintf(stderr, "ztx880q: main.uir: %s\n", problem.c_str());
        DiscardPanel(panelHandle);
        panelHandle = -1;
        return -1;
    }
    // The model starts from what the resource shows.
    ResetSettingsModel();
    TakeShownSettings();
    DisplayPanel(panelHandle);

    quitStarted = false;
    unattended = headless;
    settingsLost = false;
    // From here on the presets are the user's: every way of ending saves them.
    const QuitRequests requests(QuitUnattended);

    // The timer's first poll comes from the event loop, after the settings are in.
    std::string folderProblem;
    const SettingsLock lock = UseSettingsFile(options.settings, &folderProblem);
    const int r = RestoreSettings(SettingsFile());
    // What was loaded is shown from the start: the list and the switches, the
    // selected preset in the controls and its name, the stages of switches that
    // are off dimmed. Nothing reaches the instrument, which is not connected
    // before the first tick.
    ShowSettingsModel();
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ShowOutputStages();
    ShowHeldControls(); // no instrument is connected before the first tick
    const std::string &report = SettingsRestoreReport();
    if (!report.empty())
        MessagePopup("Restore Error", report.c_str());
    else if (r < 0 && headless)
        // Normal for a new instrument on a rack: nothing waits on an answer.
        std::fprintf(stderr, "ztx880q: no settings file %s: starting with no presets\n",
                     FullPath(SettingsFile()).c_str());
    else if (r < 0)
        MessagePopup("Restore Error", FirstStartText().c_str());
    if (lock == SettingsLock::HeldElsewhere) {
        std::string text = SettingsHeldReason() + ".";
        text[0] = 'A'; // "another program ..." starts the sentence
        MessagePopup("Settings In Use", text.c_str());
    } else if (!folderProblem.empty()) {
        std::fprintf(stderr, "ztx880q: settings: %s\n", folderProblem.c_str());
    }

    // A signal during the start-up message has quit already.
    if (!quitStarted) {
        // Scripts on the command port (when it is open) come in once start-up is
        // done: the settings are in and the first tick has opened the instrument
        // if it is there, so that the first answer (*IDN?, SYST:CONN?) is true.
        CallAfterNextTick(AcceptCommands);
        RunUserInterface();
    }
    CloseCommandPort();
    DiscardPanel(panelHandle);
    ReleaseSettingsFile();
    SetPopupsToStderr(nullptr);
    // A service manager (or a script) learns that the presets were not kept.
    return headless && settingsLost ? kExitSettingsNotSaved : 0;
}

int QuitAll(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    QuitProgram();
    return 0;
}
