// Panel and control constants of the resource main.uir. The resource and this
// header are held together by a test (tests/ui): every constant here is a control
// of the resource with the same id, and every control there is named here.
#pragma once

#include <string>

enum { PANELMAIN = 1 };

enum {
    PANELMAIN_CMDQUIT = 2,
    PANELMAIN_CHECKBOX_DEBUG = 3,
    PANELMAIN_NOTIFY_USER = 4,
    PANELMAIN_PRBS_RESET_2 = 5,
    PANELMAIN_DECORATION_10 = 6,
    PANELMAIN_DECORATION_9 = 7,
    PANELMAIN_DECORATION_2 = 8,
    PANELMAIN_C2 = 9,
    PANELMAIN_C1 = 10,
    PANELMAIN_D2 = 11,
    PANELMAIN_AMP1_2633 = 12,
    PANELMAIN_AMP_2622 = 13,
    PANELMAIN_AMP_2611 = 14,
    PANELMAIN_PHS3_2633 = 15,
    PANELMAIN_VBIAS = 16,
    PANELMAIN_PHS4_2611 = 17,
    PANELMAIN_D1 = 18,
    PANELMAIN_DELBUT = 19,
    PANELMAIN_PROGRAM = 20,
    PANELMAIN_LISTBOX = 21,
    PANELMAIN_ADD_EDIT_FREQUENCY = 22,
    PANELMAIN_VCO = 23,
    PANELMAIN_TEXTMSG_3 = 24,
    PANELMAIN_INT_VCO = 25,
    PANELMAIN_EXT_CLK = 26,
    PANELMAIN_DECORATION_3 = 27,
    PANELMAIN_DECORATION_5 = 28,
    PANELMAIN_DIV_RING = 29,
    PANELMAIN_TIMER = 30,
    PANELMAIN_2633_ON_OFF = 31,
    PANELMAIN_2622_ON_OFF = 32,
    PANELMAIN_2611_ON_OFF = 33,
    PANELMAIN_CHECKBOX_3 = 34,
    PANELMAIN_CHECKBOX_2 = 35,
    PANELMAIN_CHECKBOX_1 = 36,
    PANELMAIN_Clock_3 = 37,
    PANELMAIN_Clock_2 = 38,
    PANELMAIN_Clock = 39,
    PANELMAIN_DECORATION_7 = 40,
    PANELMAIN_DECORATION = 41,
    PANELMAIN_TEXTMSG_4 = 42,
    PANELMAIN_DataRateLabel = 43,
    PANELMAIN_DECORATION_4 = 44,
    PANELMAIN_VER = 45,
    PANELMAIN_DECORATION_6 = 46,
    PANELMAIN_SELDRATE = 47,
    PANELMAIN_DECORATION_12 = 48,
    PANELMAIN_TEXTMSG_7 = 49,
    PANELMAIN_VCO_SEL = 50,
    PANELMAIN_SERIAL_N = 51,
    PANELMAIN_REF_CLK_NOTIF = 52,
    PANELMAIN_PRBS_SEL = 53,
};

// The panel handle of PANELMAIN, set by main once LoadPanel has returned it;
// -1 until then. Callbacks and the settings file use it, not their argument.
extern int panelHandle;

// Why the panel loaded from main.uir cannot be the program's: a control named
// here is missing from it or of another kind (the first such, in words). Empty
// when every control the program uses is there as it expects.
std::string MainPanelProblem(int panel);
