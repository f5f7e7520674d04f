#pragma once
// Structural equality of two parsed JSON values, for the conformance test and
// the fuzz target: same types (numbers compare by value, whether read as int64
// or double), same strings, same keys in the same order. No recursion.

#include <utility>
#include <vector>

#include "foundation/json.h"

inline bool jsonSameValue(const JsonNode& left, const JsonNode& right) {
    std::vector<std::pair<JsonNodeRecord*, JsonNodeRecord*>> work{{left.getHandle(), right.getHandle()}};
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (!a || !b) return a == b;
        bool aNumber = a->type == kJsonDouble || a->type == kJsonInt64;
        bool bNumber = b->type == kJsonDouble || b->type == kJsonInt64;
        if (aNumber || bNumber) {
            if (!aNumber || !bNumber) return false;
            double x = JsonNode(a).getDouble(), y = JsonNode(b).getDouble();
            if (!(x == y) && !(x != x && y != y)) return false;
            continue;
        }
        if (a->type != b->type) return false;
        switch (a->type) {
        case kJsonBool:
            if ((a->value.b != 0) != (b->value.b != 0)) return false;
            break;
        case kJsonString:
            if (nodeString(a) != nodeString(b)) return false;
            break;
        case kJsonArray:
        case kJsonObject: {
            std::int32_t n = childCount(a);
            if (n != childCount(b)) return false;
            for (std::int32_t i = 0; i < n; ++i) {
                JsonNodeRecord* x = childAt(a, i);
                JsonNodeRecord* y = childAt(b, i);
                if (a->type == kJsonObject && nodeKey(x) != nodeKey(y)) return false;
                work.emplace_back(x, y);
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
}
