#include "cleaning/Masks.h"

namespace Cleaning {

// The widest level the build lets the program use (RANDGLATT_VECTOR_LEVEL); none wider is ever
// chosen.
#ifndef RANDGLATT_VECTOR_CAP
#define RANDGLATT_VECTOR_CAP 2
#endif
static_assert(RANDGLATT_VECTOR_CAP >= 0 && RANDGLATT_VECTOR_CAP <= static_cast<int>(TVectorLevel::Avx512));

namespace {
const Detail::TLevelOps& OpsOf(TVectorLevel path) {
  return path == TVectorLevel::Avx512 ? Detail::Avx512Ops
         : path == TVectorLevel::Avx2 ? Detail::Avx2Ops
                                      : Detail::PortableOps;
}
}  // namespace

namespace Detail {
// Constant-initialized: nothing runs before main, and the processor is asked where the cleaner
// is first used. Two threads that both choose store the same level.
std::atomic<const TLevelOps*> Active{nullptr};

const TLevelOps& ChooseLevel() {
  const TLevelOps* chosen = &OpsOf(BestVectorLevel());
  const TLevelOps* none = nullptr;
  // A level set in the meantime stays.
  return Active.compare_exchange_strong(none, chosen, std::memory_order_relaxed) ? *chosen : *none;
}
}  // namespace Detail

TVectorLevel VectorLevelCap() { return static_cast<TVectorLevel>(RANDGLATT_VECTOR_CAP); }

bool Supported(TVectorLevel path) {
  if (static_cast<int>(path) > RANDGLATT_VECTOR_CAP) return false;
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
  const Detail::TLevelOps* active = &Detail::Ops();
  if (active == &Detail::Avx512Ops) return TVectorLevel::Avx512;
  if (active == &Detail::Avx2Ops) return TVectorLevel::Avx2;
  return TVectorLevel::Portable;
}

bool SetVectorLevel(TVectorLevel path) {
  if (!Supported(path)) return false;
  Detail::Active.store(&OpsOf(path), std::memory_order_relaxed);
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
