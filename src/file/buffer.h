// A heap block that is freed on every path out of its scope, for the
// pipeline and the daemon. It comes from malloc rather than operator new,
// whose failure path is the C++ library's exception machinery: the shipped
// programs are built without exceptions and carry none of it.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct BufferFree {
    void operator()(void* block) const { free(block); }
};

template <typename T>
using Buffer = std::unique_ptr<T[], BufferFree>;

// Room for `count` elements of T, not initialised; null when it cannot be
// allocated.
template <typename T>
Buffer<T> allocate_buffer(std::size_t count)
{
    if (count > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    return Buffer<T>(static_cast<T*>(malloc(count * sizeof(T))));
}
