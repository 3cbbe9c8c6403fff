#pragma once
// The commands a running app answers on its control channel, in one table: what the device's
// commands (`tap`, `open`, `clock advance`) ask of the app while it runs.

#include <vector>

#include "simulator/control/ControlChannel.h"

namespace device {

// "tap ACTION": runs the Live Activity intent named by its action or type name; replies once it
// has run (event intent.performed).
// "open URL": hands a URL of a scheme the app declares to the delegate on the main thread, as the
// system does when the user follows a link; replies with whether the app opened it (event
// url.opened).
// "clock": the device's clock was moved by another process; the app's clock takes the new offset,
// and its timers whose time has come fire.
std::vector<ControlRoute> appRoutes();

}  // namespace device
