// Reading tag lists: TAG_DONE ends a list, TAG_IGNORE is skipped, TAG_MORE
// continues in another list and TAG_SKIP skips the next ti_Data items.
// Used by intuition and cybergraphics.
#pragma once

#include "platform/exec/types.h"

constexpr Tag TAG_MORE = 2;
constexpr Tag TAG_SKIP = 3;

// The next real item at or after `*cursor`, advancing the cursor past it;
// null at the end of the list.
inline const TagItem* nextTagItem(const TagItem** cursor) {
    const TagItem* item = *cursor;
    while (item) {
        switch (item->ti_Tag) {
        case TAG_DONE: *cursor = nullptr; return nullptr;
        case TAG_IGNORE: ++item; break;
        case TAG_MORE: item = reinterpret_cast<const TagItem*>(item->ti_Data); break;
        case TAG_SKIP: item += 1 + item->ti_Data; break;
        default: *cursor = item + 1; return item;
        }
    }
    *cursor = nullptr;
    return nullptr;
}

inline const TagItem* findTagItem(Tag tag, const TagItem* list) {
    for (const TagItem* item; (item = nextTagItem(&list));)
        if (item->ti_Tag == tag) return item;
    return nullptr;
}

inline IPTR getTagData(Tag tag, IPTR defaultValue, const TagItem* list) {
    const TagItem* item = findTagItem(tag, list);
    return item ? item->ti_Data : defaultValue;
}
