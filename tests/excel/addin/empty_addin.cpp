// An add-in built on the kit that registers no worksheet function.

#include <skorra/skorra.hpp>

namespace {

const bool loaded = [] {
    try {
        skorra::v0_1_0::set_addin_name("Empty Test Addin");
    } catch (...) {
    }
    return true;
}();

}  // namespace
