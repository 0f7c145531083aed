// The output pin's pool of frame work buffers (format conversion).
//
// Blocks are reused: a request takes the smallest idle block that is large enough, else a new
// one; a returned block goes back to the idle list, which keeps at most a fixed number of blocks
// (the smallest goes first when it is full). Memory therefore stays bounded by the frames in
// flight plus the idle limit, however many frames are converted. Any thread; a mutex guards only
// the idle list.
#pragma once
#include <windows.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class WorkBufferPool {
public:
    static constexpr size_t kDefaultMaxIdle = 6;
    explicit WorkBufferPool(size_t maxIdle = kDefaultMaxIdle) : m_maxIdle(maxIdle) {}
    WorkBufferPool(const WorkBufferPool&) = delete;
    WorkBufferPool& operator=(const WorkBufferPool&) = delete;

    // A block of at least `bytes` bytes, 8-byte aligned, given back to the pool when it goes.
    class Block {
    public:
        Block() = default;
        Block(Block&& o) noexcept : m_pool(o.m_pool), m_memory(std::move(o.m_memory)), m_size(o.m_size) {
            o.m_pool = nullptr;
            o.m_size = 0;
        }
        Block& operator=(Block&& o) noexcept;
        ~Block() { Reset(); }
        BYTE* data() const { return m_memory.get(); }
        size_t size() const { return m_size; }
        explicit operator bool() const { return m_memory != nullptr; }
        // Gives the block back now.
        void Reset();

    private:
        friend class WorkBufferPool;
        Block(WorkBufferPool* pool, std::unique_ptr<BYTE[]> memory, size_t size)
            : m_pool(pool), m_memory(std::move(memory)), m_size(size) {}
        WorkBufferPool* m_pool = nullptr;
        std::unique_ptr<BYTE[]> m_memory;
        size_t m_size = 0;
    };

    // An empty block when memory is short or `bytes` is 0.
    Block Take(size_t bytes);

    // What the pool holds now, and the blocks it ever allocated (for tests and diagnostics).
    size_t IdleBlocks();
    size_t IdleBytes();
    size_t BlocksAllocated();

private:
    struct Idle {
        std::unique_ptr<BYTE[]> memory;
        size_t size;
    };
    void Give(std::unique_ptr<BYTE[]> memory, size_t size);

    const size_t m_maxIdle;
    std::mutex m_mutex;
    std::vector<Idle> m_idle;  // guarded by m_mutex
    size_t m_allocated = 0;    // guarded by m_mutex
};
