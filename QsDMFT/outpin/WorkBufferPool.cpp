/*
 * Lends heap blocks that find their own way back: Take moves a block out of the idle list or
 * allocates one, and the Block calls Give when it is reset, destroyed or overwritten by a move. A
 * non-empty Block keeps a raw pointer to its pool, so the pool must outlive it.
 */
#include "outpin/WorkBufferPool.h"

#include <new>

namespace {
constexpr size_t kGranule = 4096;  // request sizes are rounded up to this, so near sizes share blocks
}

WorkBufferPool::Block& WorkBufferPool::Block::operator=(Block&& o) noexcept {
    if (this != &o) {
        // The block held so far goes back to its own pool first; without the self-test, moving a
        // block onto itself would give it away.
        Reset();
        m_pool = o.m_pool;
        m_memory = std::move(o.m_memory);
        m_size = o.m_size;
        o.m_pool = nullptr;
        o.m_size = 0;
    }
    return *this;
}

void WorkBufferPool::Block::Reset() {
    if (m_pool && m_memory) m_pool->Give(std::move(m_memory), m_size);
    m_memory.reset();
    m_pool = nullptr;
    m_size = 0;
}

WorkBufferPool::Block WorkBufferPool::Take(size_t bytes) {
    if (bytes == 0) return {};
    // 1 becomes 4096, 4096 stays, 4097 becomes 8192.
    const size_t size = (bytes + kGranule - 1) / kGranule * kGranule;
    {
        std::lock_guard lock(m_mutex);
        // The list's size stands for "none found". For 8192 bytes with 16384, 4096 and 8192 idle,
        // index 0 is picked first, then index 2.
        size_t best = m_idle.size();
        for (size_t i = 0; i < m_idle.size(); ++i)
            if (m_idle[i].size >= size && (best == m_idle.size() || m_idle[i].size < m_idle[best].size)) best = i;
        if (best != m_idle.size()) {
            Idle idle = std::move(m_idle[best]);
            m_idle.erase(m_idle.begin() + std::ptrdiff_t(best));
            // The block keeps its real size, not the requested one, so Give later files it under
            // its true capacity.
            return Block(this, std::move(idle.memory), idle.size);
        }
    }
    // operator new[] gives at least the fundamental alignment (16 bytes here).
    std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[size]);
    if (!memory) return {};
    std::lock_guard lock(m_mutex);
    ++m_allocated;
    return Block(this, std::move(memory), size);
}

void WorkBufferPool::Give(std::unique_ptr<BYTE[]> memory, size_t size) {
    std::unique_ptr<BYTE[]> dropped;  // freed outside the lock
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < m_maxIdle) {
        m_idle.push_back(Idle{std::move(memory), size});
        return;
    }
    size_t smallest = 0;
    for (size_t i = 1; i < m_idle.size(); ++i)
        if (m_idle[i].size < m_idle[smallest].size) smallest = i;
    // The zero limit is tested first because the list is then empty and has no element 0. On equal
    // sizes the returned block is dropped.
    if (m_maxIdle == 0 || m_idle[smallest].size >= size) {
        dropped = std::move(memory);
        return;
    }
    // Moved out first, since overwriting the entry would free its old memory under the lock.
    dropped = std::move(m_idle[smallest].memory);
    m_idle[smallest] = Idle{std::move(memory), size};
}

size_t WorkBufferPool::IdleBlocks() {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

size_t WorkBufferPool::IdleBytes() {
    std::lock_guard lock(m_mutex);
    size_t total = 0;
    for (const Idle& i : m_idle) total += i.size;
    return total;
}

size_t WorkBufferPool::BlocksAllocated() {
    std::lock_guard lock(m_mutex);
    return m_allocated;
}
