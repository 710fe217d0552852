// Closing replaced files beside the run: the last close of a file that has been replaced frees
// its blocks, and on a disk with online discard that waits for the device, once per file.
#pragma once

#include <cstdint>

namespace Platform {

// Closes fd, whose file of size bytes has been replaced, on a background thread, soon. Only a
// few files and a few MiB are held back at a time, so that the space they free is not missed.
void CloseLater(int fd, uint64_t size);

// Closes every file held back and waits until they are closed; false when none was.
bool CloseHeldBack();

}  // namespace Platform
