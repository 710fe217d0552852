// One way of saving a file, as each backend's TSave runs it: begun when it is made (a failure
// then leaves nothing begun), the new content in Writes, put in place by Commit. Destroyed
// without a Commit that returned, it undoes its work and leaves the file as it was.
#pragma once

#include <cstddef>

#include "platform/FileIO.h"

namespace FileIO {

class TSaveWay {
 public:
  virtual ~TSaveWay() = default;
  // False when the bytes could not be written: the way takes no more, and Commit raises what
  // the write met.
  virtual bool Write(const char* data, size_t size) = 0;
  // Where the old content is read meanwhile.
  virtual TReadSource& Old() = 0;
  virtual void Commit() = 0;
};

}  // namespace FileIO
