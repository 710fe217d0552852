#include "Platform.h"
#include "Randglatt.h"

int main(int argc, char** argv) {
  Platform::InitProcess(argc, argv);
  return Randglatt::Main();
}
