// How long to wait before a file is tried again after another process got in the way (a writer
// still at work, another run at the same file): a little longer each time, about a second in
// all, and never the same for two runs, so that two that met once do not keep meeting.
#pragma once

namespace FileIO {

// Waits before try attempt + 1, after attempt tries (1, 2, ...) failed; false, without waiting,
// once the tries are used up.
bool PauseBeforeRetry(int attempt);

}  // namespace FileIO
