/*
 * Folds a later batch into this one: byte counts add up key by key, while settings and the latest
 * instant take the later batch's values.
 */
#include "history/history_batch.h"

namespace tv {

void HistoryBatch::Merge(const HistoryBatch& later) {
    for (const auto& [key, bytes] : later.internet) {
        internet[key] += bytes;
    }
    for (const auto& [key, bytes] : later.executables) {
        executables[key] += bytes;
    }
    for (const auto& [key, value] : later.settings) {
        settings[key] = value;
    }
    latest = later.latest;
}

}  // namespace tv
