// A stable merge sort for comparisons that need not be orderings. The list's
// row comparison picks its rule from the first text alone, so it can say
// a < b, b < c and c < a at once. The standard library's sorts require an
// ordering, and their insertion passes search without bounds: with such a
// comparison std::sort and std::stable_sort may run past their range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tv {

// Sorts items by compare(a, b), read as a three-way result: b moves in front
// of a only when compare(a, b) > 0, so items that compare equal keep their
// order. Bottom-up: every index comes from run bounds computed from the size
// alone, and the comparison only chooses which of two run heads goes next.
// Whatever it answers, the result is a permutation of the input and nothing
// outside the input is read.
template <typename T, typename Compare>
void StableMergeSort(std::vector<T>& items, Compare compare) {
    const std::size_t n = items.size();
    if (n < 2) {
        return;
    }
    std::vector<T> buffer(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = lo + std::min(width, n - lo);
            const std::size_t hi = mid + std::min(width, n - mid);
            std::size_t left = lo;
            std::size_t right = mid;
            std::size_t out = lo;
            while (left < mid && right < hi) {
                if (compare((*from)[left], (*from)[right]) > 0) {
                    (*to)[out++] = std::move((*from)[right++]);
                } else {
                    (*to)[out++] = std::move((*from)[left++]);
                }
            }
            while (left < mid) {
                (*to)[out++] = std::move((*from)[left++]);
            }
            while (right < hi) {
                (*to)[out++] = std::move((*from)[right++]);
            }
        }
        std::swap(from, to);
    }
    if (from != &items) {
        items.swap(buffer);
    }
}

}  // namespace tv
