// Tests of the parameter model (editor/ZentrovaParams.h).
#include "editor/ZentrovaParams.h"

#include <gtest/gtest.h>

TEST(ZentrovaParams, DefaultPresetAnswersTheRecord) {
    ZentrovaParams p;
    EXPECT_EQ(p.uber(), 100);
    EXPECT_EQ(p.catchlightMode(), 0);
    EXPECT_EQ(p.skinDepthMode(), 0);
}
