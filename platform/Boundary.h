// The C boundary of the platform layer. Every C-linkage procedure is
// noexcept, and its body is a function try block that ends in
// VESKO_FAILS_WITH(result): an allocation failure of a standard container
// inside it (std::bad_alloc, std::length_error) becomes the procedure's
// failure result (memFullErr, a null reference, false, 0) instead of leaving
// through a C caller.
#pragma once

#define VESKO_FAILS_WITH(...) \
    catch (...) {             \
        return __VA_ARGS__;   \
    }
