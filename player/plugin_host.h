// The player's side of the plug-in protocol: the public port "AmigaAMP
// plugin port", one registered plug-in at a time, and the sample block
// published into its samplesSlot.
#pragma once

#include <cstdint>

#include "platform/exec/exec.h"

// Creates and publishes the port, then the two sample blocks in public
// memory (the port first, so that the arena is the owner's). False, with a
// message printed, when the port cannot be had.
bool openPluginPort();
// Leaves a registered plug-in reading silence, replies to what is still
// queued, takes the port away and frees the blocks.
void closePluginPort();
ULONG pluginPortMask();
// Handles and replies to every queued message.
void servePluginPort();
// Fills the next block with the frames from `heard` on (with silence when
// `silent`), publishes its address to the registered plug-in and signals it
// once a block's worth of new frames has passed.
void publishBlock(uint64_t heard, bool silent = false);
bool pluginConnected();
// Largest magnitude in the last published block, 0 to 32768.
int lastBlockPeak();
// First frame of the block published last.
uint64_t publishedFrame();
