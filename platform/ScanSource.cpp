#include "FileIO.h"

namespace FileIO {

bool ScanSource(TReadSource& source, uint64_t minimumSize, const TConsumer& consume) {
  if (!source.IsOpen() || source.Size() < minimumSize) return false;
  // A piece small enough to stay in the cache while it is looked at.
  static char buffer[256 * 1024];
  try {
    source.Rewind();
    uint64_t seen = 0;
    for (;;) {
      size_t n = source.Read(buffer, sizeof buffer);
      if (n == 0) return seen == source.Size();
      seen += n;
      if (!consume(buffer, n)) return false;
    }
  } catch (const Rtl::EFileError&) {
    return false;
  }
}

}  // namespace FileIO
