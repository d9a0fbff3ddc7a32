// Preloaded into the converter to make the heap refuse the program-header
// table: the table is its only request of this form.
#include <cstddef>
#include <new>

void* operator new[](std::size_t, const std::nothrow_t&) noexcept
{
    return nullptr;
}
