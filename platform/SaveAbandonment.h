// A producer's abandonment of a save, the same on both backends: the save treats it as a failed
// write, so that the file is put back as it was, and then passes it on in place of that failure.
#pragma once

#include <exception>
#include <utility>

#include "platform/FileIO.h"

namespace FileIO {

// Runs replace(guardedProducer); rethrows the producer's ESaveAbandoned once replace has undone
// its work, whatever replace raised meanwhile.
template <class TReplace>
void ReplaceAbandonable(const TProducer& producer, TReplace&& replace) {
  std::exception_ptr abandoned;
  const TProducer guarded = [&producer, &abandoned](const TSink& sink, TReadSource& old) {
    try {
      return producer(sink, old);
    } catch (const ESaveAbandoned&) {
      abandoned = std::current_exception();
      return false;
    }
  };
  try {
    std::forward<TReplace>(replace)(guarded);
  } catch (...) {
    if (abandoned) std::rethrow_exception(abandoned);
    throw;
  }
  if (abandoned) std::rethrow_exception(abandoned);
}

}  // namespace FileIO
