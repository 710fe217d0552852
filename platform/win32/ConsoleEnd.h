// What an end that comes from outside (a console event, the end of the session) does to a run,
// by whether a file is being saved then. Ctrl+C and Ctrl+Break wait for the save without limit;
// the console's close, logoff and shutdown end the process some 5 s after the event
// (SPI_GETHUNGAPPTIMEOUT, SPI_GETWAITTOKILLTIMEOUT) whatever it does, so a save then gives up
// and puts the file back as it was rather than be cut off halfway.
#pragma once

#include <cstdint>

namespace Platform {

enum class TEndAction {
  EndNow,      // no save in work: the output written out and the process ended
  AfterSave,   // the save finishes and its line is written, then the process ends
  GiveUpSave,  // the save gives up, the file as it was, and the process ends
};

// event: the console control event (CTRL_C_EVENT to CTRL_SHUTDOWN_EVENT; the session's end as
// a window message counts as logoff or shutdown); saving: whether a save holds signals back.
TEndAction ActionOnEnd(uint32_t event, bool saving);

// Takes the console's events and the session's end from here on (the first save does it
// otherwise): an end outside a save then also writes out the line begun.
void WatchForEnds();

// From now on a save in work gives up (SaveMustGiveUp), as the end of the session makes it;
// false lets saves go on again.
void SetSavesGiveUp(bool on);

}  // namespace Platform
