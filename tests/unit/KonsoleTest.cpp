#include <gtest/gtest.h>

#include "FakeSystem.h"
#include "NbKonsole.h"

using namespace NbKonsole;

TEST(Konsole, WindowAtTopOfBuffer) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.SetWindow(80, 25);
  InitConsole();
  EXPECT_FALSE(OutputRedirected);
  EXPECT_EQ(WindowLeft, 1);
  EXPECT_EQ(WindowTop, 1);
  EXPECT_EQ(WindowRight, 80);
  EXPECT_EQ(WindowBottom, 25);
  EXPECT_EQ(WindowColumns, 80);
  EXPECT_EQ(WindowRows, 25);
}
