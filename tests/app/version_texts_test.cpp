// The texts made from the project's version read as the window has always
// shown them: a change of the version in CMake shows here first.
#include "app/version.h"

#include <gtest/gtest.h>

#include <string>

TEST(VersionTexts, BannerFirstLine) {
  EXPECT_EQ(std::wstring(BREVOLT_VERSION_TEXT), L"Brevolt v1.0.0");
}

TEST(VersionTexts, WindowCaption) {
  EXPECT_EQ(std::wstring(BREVOLT_WINDOW_CAPTION), L"Brevolt v1.0.0 - Vantrel");
}
