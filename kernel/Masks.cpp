#include "Masks.h"

namespace CleanKernel {

namespace Detail {
const TPathOps* Active = [] {
  if (CpuHasAvx512()) return &Avx512Ops;
  if (CpuHasAvx2()) return &Avx2Ops;
  return &PortableOps;
}();
}  // namespace Detail

bool Supported(TPath path) {
  switch (path) {
    case TPath::Portable: return true;
    case TPath::Avx2: return Detail::CpuHasAvx2();
    case TPath::Avx512: return Detail::CpuHasAvx512();
  }
  return false;
}

TPath BestPath() {
  if (Supported(TPath::Avx512)) return TPath::Avx512;
  if (Supported(TPath::Avx2)) return TPath::Avx2;
  return TPath::Portable;
}

TPath ActivePath() {
  if (Detail::Active == &Detail::Avx512Ops) return TPath::Avx512;
  if (Detail::Active == &Detail::Avx2Ops) return TPath::Avx2;
  return TPath::Portable;
}

bool SetPath(TPath path) {
  if (!Supported(path)) return false;
  Detail::Active = path == TPath::Avx512 ? &Detail::Avx512Ops
                   : path == TPath::Avx2 ? &Detail::Avx2Ops
                                         : &Detail::PortableOps;
  return true;
}

const char* PathName(TPath path) {
  switch (path) {
    case TPath::Portable: return "portable";
    case TPath::Avx2: return "avx2";
    case TPath::Avx512: return "avx512";
  }
  return "?";
}

}  // namespace CleanKernel
