// The backends' lists of open windows and held display memory: records
// linked through their own `next` field, newest first. No dependencies, so
// that files which see Xlib can use it too.
#pragma once

// Takes `record` out of `*list`; nothing happens when it is not there.
template <class Record>
void unlinkRecord(Record** list, Record* record) {
    for (Record** link = list; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}
