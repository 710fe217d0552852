// Closing replaced files beside the run: the last close of a file that has been replaced frees
// its blocks, and on a disk with online discard that waits for the device, once per file.
#pragma once

namespace Platform {

// Closes fd on a background thread, soon; only a few are held back at a time.
void CloseLater(int fd);

}  // namespace Platform
