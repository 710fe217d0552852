#include "cleaning/Masks.h"

namespace Cleaning {

namespace Detail {
const TLevelOps* Active = [] {
  if (CpuHasAvx512()) return &Avx512Ops;
  if (CpuHasAvx2()) return &Avx2Ops;
  return &PortableOps;
}();
}  // namespace Detail

bool Supported(TVectorLevel path) {
  switch (path) {
    case TVectorLevel::Portable:
      return true;
    case TVectorLevel::Avx2:
      return Detail::CpuHasAvx2();
    case TVectorLevel::Avx512:
      return Detail::CpuHasAvx512();
  }
  return false;
}

TVectorLevel BestVectorLevel() {
  if (Supported(TVectorLevel::Avx512)) return TVectorLevel::Avx512;
  if (Supported(TVectorLevel::Avx2)) return TVectorLevel::Avx2;
  return TVectorLevel::Portable;
}

TVectorLevel ActiveVectorLevel() {
  if (Detail::Active == &Detail::Avx512Ops) return TVectorLevel::Avx512;
  if (Detail::Active == &Detail::Avx2Ops) return TVectorLevel::Avx2;
  return TVectorLevel::Portable;
}

bool SetVectorLevel(TVectorLevel path) {
  if (!Supported(path)) return false;
  Detail::Active = path == TVectorLevel::Avx512 ? &Detail::Avx512Ops
                   : path == TVectorLevel::Avx2 ? &Detail::Avx2Ops
                                                : &Detail::PortableOps;
  return true;
}

const char* VectorLevelName(TVectorLevel path) {
  switch (path) {
    case TVectorLevel::Portable:
      return "portable";
    case TVectorLevel::Avx2:
      return "avx2";
    case TVectorLevel::Avx512:
      return "avx512";
  }
  return "?";
}

}  // namespace Cleaning
