// The default number of songs a run of many renders at once: from the cores
// it may use and the size of the frames, never more songs than cores.
#include <gtest/gtest.h>

#include "render/machine_cores.h"

namespace {

TEST(RenderLibrary, DefaultSongsAtOnceFollowCoresAndFrameSize) {
    const struct {
        int cores, height, songs;
    } cases[] = {
        {1, 480, 1},  {1, 1080, 1},   {2, 480, 1},  {3, 480, 2},      {4, 480, 2},   {15, 480, 8},
        {15, 576, 8}, {64, 480, 32},  {4, 1080, 1}, {8, 1080, 1},     {12, 1080, 2}, {15, 1080, 3},
        {15, 578, 3}, {64, 2160, 11}, {15, 48, 8},  {1024, 480, 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(songsAtOnce(c.cores, c.height), c.songs) << c.cores << " cores, " << c.height << " rows";
    for (int cores = 1; cores <= 256; ++cores)
        for (int height : {48, 480, 720, 1080, 2160}) {
            const int songs = songsAtOnce(cores, height);
            EXPECT_TRUE(songs >= 1 && songs <= cores) << cores << " cores, " << height << " rows: " << songs;
        }
}

}  // namespace
