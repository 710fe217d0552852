// The system in use, chosen the same way on every backend.
#include "platform/Platform.h"

namespace Platform {

namespace {

ISystem* Replacement = nullptr;

}  // namespace

ISystem& System() { return Replacement ? *Replacement : NativeSystem(); }

ISystem* SetSystem(ISystem* system) {
  ISystem* previous = &System();
  Replacement = system;
  return previous;
}

}  // namespace Platform
