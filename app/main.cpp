#include "app/Randglatt.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  Platform::InitProcess(argc, argv);
  return Randglatt::Main();
}
