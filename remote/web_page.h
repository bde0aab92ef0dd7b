// The welcome page's data and its changes, apart from HTTP so that both can be
// tested on their own. The page reads the instrument as JSON (identity, the
// resource strings, the connection status as the panel's status strip shows
// it, every setting with its present value) and changes a setting through the
// command port's own command table: the same checks, the same errors, the same
// callbacks a click runs. Runs on the user-interface thread, between events.
#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

// Where the page was reached, for the resource strings it shows.
struct PagePlace {
    std::string host; // as the browser reached the instrument: an address or a name
    int commandPort = 0;
    bool vxi11 = true;
};

// The page's data:
//   identity   {manufacturer, model, serial, firmware, idn, description}
//   addresses  [resource strings]
//   status     {text, colour "#rrggbb"}: the panel's status strip
//   settings   [{key, label, group, kind, value, ...}], kind one of
//              choice (choices [{value, label}]), number (min, max, step),
//              switch, text (read only), action, name (a new name to add),
//              preset (choices: the data rates; value their index from 1, 0 none)
QJsonObject PageState(const PagePlace &place);

// What came of a change the page asked for.
struct PageChange {
    bool understood = false; // false: the request itself was wrong (problem says how)
    std::string problem;
    std::vector<std::string> errors; // the port's error entries it raised: -222,"Data out of range"
};

// Runs {"setting": key, "value": text} (value left out for an action) as one
// command of the command table.
PageChange ApplyPageChange(const QJsonObject &request);
