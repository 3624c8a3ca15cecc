// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <cstddef>
#include <memory>

// Memory for the pane's stores, in blocks of one size. Receiving costs, beyond
// the read itself, mostly the first touch of each fresh 4 KiB page the stores
// copy into, one page fault each; so the blocks are carved from 2 MiB regions
// aligned for the kernel to back each with one huge page, and a store that
// grows takes one fault per region instead of 512. All stores share the
// regions, so the one region being filled is the only memory held beyond the
// blocks in use. A block given back serves the next one taken; a region with
// no block in use goes back to the system at once.
namespace storeblocks {

constexpr std::size_t kBlockSize = std::size_t(1) << 16;

// An uninitialised block of kBlockSize bytes; throws std::bad_alloc when the
// system has no memory for it.
char *take();
// Gives a block back, from any thread.
void give(char *block) noexcept;

struct Giver
{
    void operator()(char *block) const noexcept { give(block); }
};
using Block = std::unique_ptr<char[], Giver>;
inline Block takeBlock()
{
    return Block(take());
}
std::shared_ptr<char[]> takeShared();

struct Usage
{
    std::size_t regions = 0;
    std::size_t blocksInUse = 0;
    // Blocks given back and kept in memory for the next ones taken.
    std::size_t blocksKept = 0;
};
Usage usage();

} // namespace storeblocks
