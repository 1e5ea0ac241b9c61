#pragma once
// What a piece of code fails with, for tests that compare failures.

#include "Errors.h"

#include <functional>
#include <string>

namespace qvtest {

// The message of the error of kind E that `body` raises; "" when it raises none.
template <class E = qv::Exception>
std::string ErrorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

}  // namespace qvtest
