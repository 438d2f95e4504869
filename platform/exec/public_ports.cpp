// placeholder, replaced below
#include "platform/exec/exec_internal.h"
#include "platform/exec/public_memory.h"
bool publicPutMsg(MsgPort*, Message*) { return false; }
bool publicReplyMsg(Message*) { return false; }
void publicSignal(Task*, ULONG) {}
void publicRemovePort(MsgPort*) {}
MsgPort* FindPort(CONST_STRPTR) { return nullptr; }
void AddPort(MsgPort*) {}
void RemPort(MsgPort*) {}
void execShutdown() {}
PeerId MessagePeer(const Message*) { return 0; }
BOOL PeerConnected(PeerId) { return FALSE; }
void* ResolvePeerAddress(PeerId, ULONG, ULONG) { return nullptr; }
Task* PeerTask(PeerId, ULONG) { return nullptr; }
std::string publicPortDirectory() { return {}; }
