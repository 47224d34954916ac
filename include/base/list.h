#pragma once

#include <cstddef>
#include <vector>

// Removes p from a list of pointers without keeping the order: the last element takes the
// place of each match. The element moved in is not examined again.
template <class T, class P>
void removeFromList(std::vector<T*>& list, P* p) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == p) {
            list[i] = list.back();
            list.pop_back();
        }
    }
}
