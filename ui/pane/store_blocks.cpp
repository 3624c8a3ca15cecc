// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/store_blocks.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include <sys/mman.h>

namespace storeblocks {
namespace {

constexpr std::size_t kRegionSize = std::size_t(2) << 20;
constexpr int kBlocksPerRegion = int(kRegionSize / kBlockSize);
static_assert(kBlocksPerRegion == 32, "one bit per block in a 32-bit mask");
// Blocks given back beyond this many have their pages returned to the system:
// a store that drops and takes blocks in turn reuses warm ones, and one that
// shrinks for good does not keep its memory.
constexpr std::size_t kMostKept = std::size_t(kBlocksPerRegion);

// Under AddressSanitizer each block comes from the heap, where overruns show.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif

struct Region
{
    std::uint32_t inUse = 0;
    // Blocks not in use whose pages are still there.
    std::uint32_t kept = 0;
};

int lowestBit(std::uint32_t mask)
{
    return __builtin_ctz(mask);
}

int bitCount(std::uint32_t mask)
{
    return __builtin_popcount(mask);
}

class Pool
{
public:
    char *take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (kFromHeap) {
            char *block = new char[kBlockSize];
            ++m_blocksInUse;
            return block;
        }
        std::uintptr_t base = 0;
        if (!m_warm.empty())
            base = *m_warm.begin();
        else if (!m_open.empty())
            base = *m_open.begin();
        else
            base = newRegion();
        Region &r = m_regions[base];
        const int index = lowestBit(r.kept ? r.kept : ~r.inUse);
        const std::uint32_t bit = std::uint32_t(1) << index;
        if (r.kept & bit) {
            r.kept &= ~bit;
            --m_kept;
            if (!r.kept)
                m_warm.erase(base);
        }
        r.inUse |= bit;
        if (r.inUse == ~std::uint32_t(0))
            m_open.erase(base);
        ++m_blocksInUse;
        return reinterpret_cast<char *>(base + std::uintptr_t(index) * kBlockSize);
    }

    void give(char *block) noexcept
    {
        if (!block)
            return;
        if (kFromHeap) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            delete[] block;
            --m_blocksInUse;
            return;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t base = address & ~std::uintptr_t(kRegionSize - 1);
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_regions.find(base);
        if (it == m_regions.end())
            return;
        Region &r = it->second;
        const std::uint32_t bit = std::uint32_t(1) << ((address - base) / kBlockSize);
        if (!(r.inUse & bit))
            return;
        r.inUse &= ~bit;
        --m_blocksInUse;
        if (!r.inUse) {
            // Nothing here in use: the whole region goes back at once.
            m_kept -= std::size_t(bitCount(r.kept));
            m_warm.erase(base);
            m_open.erase(base);
            m_regions.erase(it);
            ::munmap(reinterpret_cast<void *>(base), kRegionSize);
            return;
        }
        m_open.insert(base);
        if (m_kept < kMostKept) {
            r.kept |= bit;
            ++m_kept;
            m_warm.insert(base);
        } else {
            ::madvise(block, kBlockSize, MADV_DONTNEED);
        }
    }

    Usage usage()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return {m_regions.size(), m_blocksInUse, m_kept};
    }

private:
    // A fresh region aligned to its size, so that the kernel can map it with
    // one huge page.
    std::uintptr_t newRegion()
    {
        void *p = ::mmap(nullptr, 2 * kRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t base = (start + kRegionSize - 1) & ~std::uintptr_t(kRegionSize - 1);
        if (base > start)
            ::munmap(p, base - start);
        if (start + 2 * kRegionSize > base + kRegionSize)
            ::munmap(reinterpret_cast<void *>(base + kRegionSize), start + 2 * kRegionSize - (base + kRegionSize));
#ifdef MADV_HUGEPAGE
        // Only advice: without huge pages the region works all the same.
        ::madvise(reinterpret_cast<void *>(base), kRegionSize, MADV_HUGEPAGE);
#endif
        m_regions.emplace(base, Region{});
        m_open.insert(base);
        return base;
    }

    std::mutex m_mutex;
    std::map<std::uintptr_t, Region> m_regions;
    // Regions with a block to take, and those among them with a kept one.
    std::set<std::uintptr_t> m_open;
    std::set<std::uintptr_t> m_warm;
    std::size_t m_blocksInUse = 0;
    std::size_t m_kept = 0;
};

Pool &pool()
{
    // Never destroyed: blocks may come back while static objects go.
    static Pool *const p = new Pool;
    return *p;
}

} // namespace

char *take()
{
    return pool().take();
}

void give(char *block) noexcept
{
    pool().give(block);
}

std::shared_ptr<char[]> takeShared()
{
    return std::shared_ptr<char[]>(take(), Giver());
}

Usage usage()
{
    return pool().usage();
}

} // namespace storeblocks
