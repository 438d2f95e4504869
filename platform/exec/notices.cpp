// The 16-byte notices of a public port's connection, to and from bytes. No
// check of what the words mean is made here: that is the receiver's.
#include "platform/exec/notices.h"

void encodeNotice(const Notice& n, UBYTE* bytes) {
    writeBE32(bytes, n.kind);
    writeBE32(bytes + 4, n.a);
    writeBE32(bytes + 8, n.b);
    writeBE32(bytes + 12, n.c);
}

Notice decodeNotice(const UBYTE* bytes) {
    return {readBE32(bytes), readBE32(bytes + 4), readBE32(bytes + 8), readBE32(bytes + 12)};
}

Notice helloNotice(ULONG arenaBase, ULONG arenaSize) { return {noticeHello, arenaBase, arenaSize, protocolVersion}; }

bool isHello(const Notice& n) { return n.kind == noticeHello && n.c == protocolVersion; }
